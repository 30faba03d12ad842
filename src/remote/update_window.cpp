#include "remote/update_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "base/settings.h"
#include "text/text.h"
#include "ui/prompts.h"
#include "ui/qttext.h"
#include "ui/tool_window.h"
#include "ui/window_keys.h"

namespace ombrix {

QString UpdateNotesCaption(const std::string& gbkNotes) {
  const std::vector<std::string> lines = SplitText(gbkNotes, "|");
  std::string caption;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) caption += "\n";
    caption += lines[i];
  }
  return ToQString(caption);
}

UpdateWindow::UpdateWindow(const AdminInfo& info, std::function<void()> endProgram)
    : addresses_(info.updateAddresses), endProgram_(std::move(endProgram)) {
  setObjectName(QStringLiteral("UpdateWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("软件更新"));
  setFixedSize(352, 196);
  move(50, 50);
  if (!endProgram_) endProgram_ = [] { QCoreApplication::quit(); };

  // The notes keep the design's left margin and the same margin on the right
  // (the design's 360 pixels ran past the window); long lines wrap and many
  // lines scroll, so no note is cut off.
  auto* notesArea = new QScrollArea(this);
  notesArea->setObjectName(QStringLiteral("滚动框_更新说明"));
  notesArea->setGeometry(8, 8, 336, 80);
  notesArea->setFrameShape(QFrame::NoFrame);
  notesArea->setWidgetResizable(true);
  notesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notesArea->setAccessibleName(QStringLiteral("更新说明"));
  // Arrow keys scroll long notes once Tab has come here: a frame in the
  // theme's focus colour shows it (kept transparent otherwise, so that
  // nothing moves when the focus comes).
  notesArea->setStyleSheet(
      QStringLiteral("QScrollArea { border: 1px solid transparent; }"
                     "QScrollArea:focus { border-color: rgb(64, 96, 24); }"));
  notes_ = new QLabel(notesArea);
  notes_->setObjectName(QStringLiteral("标签1"));
  notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notes_->setWordWrap(true);
  // Lines of text from a document on the network, never markup.
  notes_->setTextFormat(Qt::PlainText);
  notes_->setText(UpdateNotesCaption(info.updateNotes));
  notesArea->setWidget(notes_);

  baidu_ = new QPushButton(QStringLiteral("百度网盘"), this);
  baidu_->setObjectName(QStringLiteral("按钮1"));
  baidu_->setGeometry(40, 106, 96, 40);
  connect(baidu_, &QPushButton::clicked, this, [this] { OpenDownload(0); });

  lanzou_ = new QPushButton(QStringLiteral("蓝奏网盘"), this);
  lanzou_->setObjectName(QStringLiteral("按钮2"));
  lanzou_->setGeometry(200, 106, 96, 40);
  connect(lanzou_, &QPushButton::clicked, this, [this] { OpenDownload(1); });

  if (!addresses_.empty()) downloadList_ = SplitText(addresses_, ",");
  // Enter presses the focused button; Escape closes, as the close button does.
  new WindowKeys(this);
}

void UpdateWindow::Start() {
  show();
  if (addresses_.empty()) {
    TellAddressError();
    baidu_->setEnabled(false);
    lanzou_->setEnabled(false);
  }
}

QString AddressErrorText(const QString& contact) {
  QString text = QStringLiteral("更新地址错误！\r\n请联系管理");
  const QString trimmed = contact.trimmed();
  if (trimmed.isEmpty()) return text;
  // A bare number is a QQ number; a contact that names its kind ("QQ 123",
  // "微信：abc") is shown as written, not as "QQ：QQ 123".
  const bool bare = trimmed.front() >= QLatin1Char('0') && trimmed.front() <= QLatin1Char('9');
  return text + QStringLiteral("\r\n") + (bare ? QStringLiteral("QQ：") : QString()) + trimmed;
}

void UpdateWindow::TellAddressError() {
  prompts().Message(this, QStringLiteral("提示"),
                    AddressErrorText(ToQString(SettingText("AdminContact"))));
}

void UpdateWindow::OpenDownload(size_t index) {
  const std::string address = index < downloadList_.size() ? downloadList_[index] : std::string();
  if (address.empty()) {
    TellAddressError();
    return;
  }
  // The address comes from a document fetched over the network: only a web
  // page may be opened from it, never a local file or another kind of link.
  if (!IsWebAddress(address)) {
    prompts().Message(this, QStringLiteral("提示"),
                      QStringLiteral("下载地址不是 http 或 https 网址，为安全起见未打开：\r\n") +
                          ToQString(address));
    return;
  }
  if (prompts().OpenUrl(ToQString(address))) return;
  // Without a browser the click would do nothing visible: the address is
  // shown to be copied instead.
  prompts().Message(this, QStringLiteral("提示"),
                    QStringLiteral("没有找到能打开网页的浏览器，下载页面没有打开。\r\n"
                                   "请把下面的地址复制到浏览器里打开：\r\n") +
                        ToQString(address));
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
  // Closing it ends the run: not under a save or a recording still going on.
  if (!MayEndRun(this)) {
    event->ignore();
    return;
  }
  event->accept();
  endProgram_();
}

}  // namespace ombrix
