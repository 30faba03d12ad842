#include "remote/feedback_window.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "base/settings.h"
#include "remote/admin_info.h"
#include "remote/feedback_store.h"
#include "remote/remote_tools.h"
#include "text/text.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/settings_opener.h"
#include "ui/text_fit.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {

QLabel* Caption(const char* name, const char* text, const QRect& place, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(place);
  ShrinkFontToFit(label);
  return label;
}

// The store is a CRLF file, and a message keeps the line ends the user typed.
std::string EditText(const QString& text) {
  QString crlf = text;
  crlf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return FromQString(crlf);
}

}  // namespace

// The rows of the list: entries stay GBK until a row is drawn, so that a
// store of thousands of messages is shown at once and scrolls freely.
class FeedbackListModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void Reset(std::vector<FeedbackEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : 3;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const FeedbackEntry& entry = entries_[static_cast<size_t>(index.row())];
    switch (index.column()) {
      case 0:
        return QString::number(index.row() + 1);
      case 1:
        return ToQString(entry.contact);
      default:
        return ToQString(entry.message);
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
      case 0:
        return QStringLiteral("ID");
      case 1:
        return QStringLiteral("留言人");
      default:
        return QStringLiteral("反馈建议");
    }
  }

 private:
  std::vector<FeedbackEntry> entries_;
};

FeedbackWindow::FeedbackWindow(std::string storeAddress)
    : ToolWindow(QStringLiteral("使用留言"), 380, 444), storeAddress_(std::move(storeAddress)) {
  setObjectName(QStringLiteral("FeedbackWindow"));
  move(50, 50);

  QLabel* contactCaption = Caption("标签2", "留言人：", QRect(8, 8, 48, 24), this);
  contact_ = new QLineEdit(this);
  contact_->setObjectName(QStringLiteral("编辑框_联系方式"));
  contact_->setGeometry(54, 8, 138, 24);
  contactCaption->setBuddy(contact_);
  connect(contact_, &QLineEdit::textChanged, this, &FeedbackWindow::OnContactChanged);

  QLabel* messageCaption = Caption("标签1", "您所反馈的建议：", QRect(208, 8, 88, 24), this);
  message_ = new QPlainTextEdit(this);
  message_->setObjectName(QStringLiteral("编辑框_留言内容"));
  message_->setGeometry(8, 32, 288, 144);
  messageCaption->setBuddy(message_);
  TabMovesFocus(message_);

  submit_ = new QPushButton(QStringLiteral("提交"), this);
  submit_->setObjectName(QStringLiteral("按钮1"));
  submit_->setGeometry(312, 72, 56, 56);
  connect(submit_, &QPushButton::clicked, this, &FeedbackWindow::SubmitFeedback);

  // The outcome lies across the message box and the button: clicks go
  // through it to what lies beneath, as they would through a plain caption.
  outcome_ = Caption("标签_提示", "恭喜！已提交成功,我们会及时处理", QRect(0, 72, 376, 56), this);
  outcome_->setAlignment(Qt::AlignCenter);
  outcome_->setAttribute(Qt::WA_TransparentForMouseEvents);
  outcome_->hide();

  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("超级列表框1"));
  list_->setGeometry(8, 184, 360, 224);
  list_->setAccessibleName(QStringLiteral("已有的留言"));
  rows_ = new FeedbackListModel(list_);
  list_->setModel(rows_);
  list_->setColumnWidth(0, 30);
  list_->setColumnWidth(1, 100);
  list_->setColumnWidth(2, 208);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);

  FillFeedbackList();
}

void FeedbackWindow::FillFeedbackList() {
  rows_->Reset({});
  // A reading still under way would show the store as it was before.
  listRequest_.Start<std::pair<std::vector<FeedbackEntry>, std::string>>(
      this,
      [address = storeAddress_](TransferCancel& cancel) {
        std::string problem;
        std::vector<FeedbackEntry> entries =
            ParseFeedbackEntries(ReadFeedbackBlock(address, nullptr, &cancel, &problem));
        return std::make_pair(std::move(entries), std::move(problem));
      },
      [this](std::pair<std::vector<FeedbackEntry>, std::string> read) {
        rows_->Reset(std::move(read.first));
        if (!read.second.empty()) {
          // A store too large to read is no empty store: said where the
          // outcome of a submission shows.
          outcome_->setText(ToQString(read.second));
          outcome_->setWordWrap(true);
          outcome_->show();
          outcome_->raise();
        }
        ShowBusy();
        Q_EMIT ListFilled();
      });
  ShowBusy();
}

void FeedbackWindow::ShowBusy() {
  if (Busy())
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void FeedbackWindow::OnClosing() {
  listRequest_.Cancel();
  submitRequest_.Cancel();
}

void FeedbackWindow::Tell(const QString& text) {
  prompts().Message(this, QStringLiteral("提示信息"), text);
}

void FeedbackWindow::SubmitFeedback() {
  const std::string contact = FromQString(contact_->text());
  const std::string message = EditText(message_->toPlainText());
  if (const std::string problem = FeedbackInputProblem(contact, message); !problem.empty()) {
    Tell(ToQString(problem));
    return;
  }
  // Without the site's login nothing can be written: say what is missing
  // rather than send requests that can only fail.
  std::vector<std::string> unset = UnsetSettings({"SiteLoginUrl", "SiteSessionCookie"});
  if (storeAddress_.empty() && Setting("AdminDocumentUrl").empty())
    unset.insert(unset.begin(), "AdminDocumentUrl");  // the store's address comes from there
  if (!unset.empty()) {
    OfferSettings(this, QStringLiteral("留言功能还没有设置好，无法提交留言。"), unset);
    return;
  }
  submit_->setEnabled(false);
  outcome_->setText(QStringLiteral("正在提交留言，请稍候……"));
  outcome_->show();
  outcome_->raise();
  outcome_->setWordWrap(false);
  outcome_->setContentsMargins(0, 0, 0, 0);
  submitRequest_.Start<FeedbackSubmission>(
      this,
      [address = storeAddress_, contact, message](TransferCancel& cancel) {
        return SubmitFeedbackEntry(address, contact, message, &cancel);
      },
      [this](FeedbackSubmission outcome) { Submitted(outcome); });
  ShowBusy();
}

// Success is only what the store shows after the edit: the site's answer
// alone says nothing (a login page or an error page is an answer too).
void FeedbackWindow::Submitted(const FeedbackSubmission& outcome) {
  submit_->setEnabled(true);
  if (outcome.saved) {
    outcome_->setText(QStringLiteral("恭喜！已提交成功,我们会及时处理"));
  } else {
    // The reason goes on a line of its own under the verdict, wrapped within
    // the message box so that it stays clear of the button.
    outcome_->setWordWrap(true);
    outcome_->setContentsMargins(message_->x(), 0,
                                 outcome_->width() - message_->geometry().right() - 1, 0);
    outcome_->setText(QStringLiteral("遗憾！未能提交成功\n") + ToQString(outcome.reason));
  }
  // The store as read back after the edit is the list: no need to read it
  // again, and a reading from before the edit must not replace it.
  if (outcome.readBack) {
    listRequest_.Cancel();
    rows_->Reset(outcome.entries);
    Q_EMIT ListFilled();
  }
  ShowBusy();
}

void FeedbackWindow::OnContactChanged() {
  if (FindText(FromQString(contact_->text()), Gbk("作者")) < 0) return;
  Tell(QStringLiteral("因为您不是作者\r\n不能使用'作者或出现作者'"));
  contact_->setText(QString());
}

QWidget* NewFeedbackWindow() { return new FeedbackWindow(CurrentAdminInfo().feedbackAddress); }

}  // namespace ombrix
