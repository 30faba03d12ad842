/*
 * Builds the one translation popup of the run and places it beside a captured region or the mouse
 * pointer. ShowTranslationPopup makes or reuses the window, moves it, then calls Translate, which
 * runs TranslateSource. TranslateSource either says at once why nothing is sent or starts a
 * request whose reply goes to ShowReply. Picking a language in the list stores it in the settings
 * file and translates the source again. The popup lives behind a QPointer, so a closed popup is
 * replaced by a new one on the next call.
 */
#include "translate/translation_popup.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "base/settings.h"
#include "translate/translate_client.h"
#include "translate/translate_window.h"
#include "ui/prompts.h"
#include "ui/settings_opener.h"
#include "ui/window_keys.h"

namespace ombrix {

namespace {

// "转中文>>>" names the language 中文 in the list.
QString LanguageName(const char* caption) {
  // Turns a caption into a language name: "转葡萄牙文>" loses its leading 转 and every trailing '>',
  // giving "葡萄牙文".
  QString name = QString::fromUtf8(caption);
  if (name.startsWith(QChar(u'转'))) name.remove(0, 1);
  while (name.endsWith(QLatin1Char('>'))) name.chop(1);
  return name;
}

// Writes nothing when the setting comes from the environment, when the settings file cannot be
// read, or when the file already holds this code.
void KeepTarget(const QString& code) {
  if (SettingFromEnvironment(kTranslationTargetSetting)) return;
  const std::string path = SettingsFilePath();
  std::string bytes;
  if (ReadSettingsFile(path, bytes) != 0) return;
  SettingsDocument document(std::move(bytes));
  if (document.Value(kTranslationTargetSetting) == code.toStdString()) return;
  document.SetValue(kTranslationTargetSetting, code.toStdString());
  // Not kept (a read-only file): the choice still holds for this run.
  WriteSettingsFile(path, document.Bytes());
}

// Deleted on close (WA_DeleteOnClose), the popup leaves this pointer null, so the next
// ShowTranslationPopup builds a fresh one.
QPointer<TranslationPopup>& Popup() {
  static QPointer<TranslationPopup> popup;
  return popup;
}

// Beside `region` on its right, else its left, below, above; inside the
// screen in any case.
QPoint PlaceBeside(const QRect& region, const QSize& size) {
  const QPoint anchor = region.isEmpty() ? QCursor::pos() : region.center();
  QScreen* screen = QGuiApplication::screenAt(anchor);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // With no region, the pointer becomes a 17 by 17 box (1 by 1 grown by 8 on each side), so the
  // popup keeps the same gap from it.
  const QRect near = region.isEmpty() ? QRect(anchor, QSize(1, 1)).adjusted(-8, -8, 8, 8) : region;
  const int gap = 8;
  const QPoint tries[] = {
      {near.right() + gap, near.top()},
      {near.left() - gap - size.width(), near.top()},
      {near.left(), near.bottom() + gap},
      {near.left(), near.top() - gap - size.height()},
  };
  // The first try that fits wholly inside the screen's free area wins, in the order right, left,
  // below, above.
  for (const QPoint& at : tries)
    if (room.contains(QRect(at, size))) return at;
  // Otherwise the right-side spot is clamped into the screen. The std::max keeps each upper bound
  // at or above its lower bound when the popup is larger than the screen: then it sits at the
  // screen's left or top edge.
  const QPoint at = tries[0];
  return {std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width())),
          std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height()))};
}

}  // namespace

TranslationPopup::TranslationPopup(QWidget* owner, Speaker speaker)
    : QWidget(owner, Qt::Window), speaker_(std::move(speaker)) {
  setObjectName(QStringLiteral("TranslationPopup"));
  setWindowTitle(QStringLiteral("翻译结果"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(420, 380);

  auto* layout = new QVBoxLayout(this);
  // Makes one text box with its copy and read-aloud row. The row is returned, not added, so the
  // source row can take the language list and translate button first.
  const auto addSide = [&](QPlainTextEdit*& box, const char* name, const QString& caption,
                           const char* copyName, const char* speakName, bool readOnly) {
    box = new QPlainTextEdit(this);
    box->setObjectName(QString::fromUtf8(name));
    box->setAccessibleName(caption);
    box->setReadOnly(readOnly);
    TabMovesFocus(box);
    layout->addWidget(box, 1);
    auto* row = new QHBoxLayout;
    auto* copy = new QPushButton(QStringLiteral("复制") + caption, this);
    copy->setObjectName(QString::fromUtf8(copyName));
    connect(copy, &QPushButton::clicked, this,
            [box] { prompts().SetClipboardText(box->toPlainText()); });
    row->addWidget(copy);
    auto* speak = new QPushButton(QStringLiteral("朗读"), this);
    speak->setObjectName(QString::fromUtf8(speakName));
    speak->setAccessibleName(QStringLiteral("朗读") + caption);
    speak->setVisible(static_cast<bool>(speaker_));
    connect(speak, &QPushButton::clicked, this, [this, box] {
      // A blank box is not read aloud.
      if (speaker_ && !box->toPlainText().trimmed().isEmpty()) speaker_(box->toPlainText());
    });
    row->addWidget(speak);
    row->addStretch(1);
    return row;
  };

  QHBoxLayout* sourceRow = addSide(source_, "编辑框_原文", QStringLiteral("原文"), "按钮_复制原文",
                                   "按钮_朗读原文", false);
  target_ = new QComboBox(this);
  target_->setObjectName(QStringLiteral("组合框_目标语言"));
  target_->setAccessibleName(QStringLiteral("译成"));
  for (const TranslateWindow::Target& target : TranslateWindow::kTargets)
    target_->addItem(QStringLiteral("译成") + LanguageName(target.caption),
                     QString::fromUtf8(target.code));
  // An unset or unknown code gives -1 here, so the first target is chosen.
  const int kept = target_->findData(QString::fromStdString(Setting(kTranslationTargetSetting)));
  target_->setCurrentIndex(kept >= 0 ? kept : 0);
  // activated comes only from the user's choice, so the setCurrentIndex above neither writes the
  // settings file nor starts a translation.
  connect(target_, &QComboBox::activated, this, &TranslationPopup::TargetChosen);
  sourceRow->addWidget(target_);
  translate_ = new QPushButton(QStringLiteral("翻译"), this);
  translate_->setObjectName(QStringLiteral("按钮_翻译"));
  connect(translate_, &QPushButton::clicked, this, &TranslationPopup::TranslateSource);
  sourceRow->addWidget(translate_);
  layout->addLayout(sourceRow);

  layout->addLayout(addSide(result_, "编辑框_译文", QStringLiteral("译文"), "按钮_复制译文",
                            "按钮_朗读译文", true));

  auto* statusRow = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("标签_状态"));
  status_->setTextFormat(Qt::PlainText);  // may quote the service's answer
  status_->setWordWrap(true);
  statusRow->addWidget(status_, 1);
  settings_ = new QPushButton(QStringLiteral("打开设置"), this);
  settings_->setObjectName(QStringLiteral("按钮_设置"));
  settings_->hide();
  statusRow->addWidget(settings_);
  layout->addLayout(statusRow);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("标签_说明"));
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->hide();
  layout->addWidget(note_);
  connect(settings_, &QPushButton::clicked, this, [this] {
    const auto unusable = UnusableTranslationSettings(TranslationSettings());
    // Opens the settings at the first unusable one, or at YoudaoApiUrl when all have become usable
    // since the button appeared.
    OpenSettings(this, unusable.empty() ? "YoudaoApiUrl" : unusable.front().c_str());
  });
}

QString TranslationPopup::TargetCode() const { return target_->currentData().toString(); }

void TranslationPopup::Translate(const QString& source) {
  source_->setPlainText(source);
  // Each new source hides the old note; a caller that wants one calls ShowNote after Translate.
  note_->hide();
  TranslateSource();
}

void TranslationPopup::ShowNote(const QString& note) {
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
}

void TranslationPopup::TargetChosen(int) {
  KeepTarget(TargetCode());
  // A new language translates the shown source at once, unless the source is blank.
  if (!source_->toPlainText().trimmed().isEmpty()) TranslateSource();
}

void TranslationPopup::TranslateSource() {
  // State from the previous attempt is reset first, so an early return still leaves the translate
  // button usable and the settings button hidden.
  result_->clear();
  settings_->hide();
  translate_->setEnabled(true);
  const QString text = source_->toPlainText();
  if (text.trimmed().isEmpty()) {
    request_.Cancel();
    status_->setText(QStringLiteral("没有要翻译的文字。"));
    Q_EMIT TranslationShown();
    return;
  }
  const TranslationService service = TranslationSettings();
  if (!UnusableTranslationSettings(service).empty()) {
    request_.Cancel();
    std::string wrongAddress;
    AddressSetting("YoudaoApiUrl", &wrongAddress);
    status_->setText(wrongAddress.empty() ? QStringLiteral("翻译服务还没有设置好，无法翻译。")
                                          : QStringLiteral("翻译服务的接口地址填写得不对：%1。")
                                                .arg(QString::fromStdString(wrongAddress)));
    settings_->show();
    Q_EMIT TranslationShown();
    return;
  }
  status_->setText(QStringLiteral("正在翻译…"));
  translate_->setEnabled(false);
  // The work gets copies of the service, the text and the target code, and never touches the
  // window's widgets. The translate button stays off until ShowReply turns it on again.
  request_.Start<TranslationReply>(
      this,
      [service, utf8 = text.toStdString(), to = TargetCode().toStdString()](
          TransferCancel& cancel) { return AskTranslation(service, utf8, "auto", to, &cancel); },
      [this](TranslationReply reply) { ShowReply(reply); });
}

void TranslationPopup::ShowReply(const TranslationReply& reply) {
  SetLastTranslation(reply.answer);
  // The translation is read from the reply itself; the stored last answer is only for others to
  // read.
  result_->setPlainText(QString::fromStdString(DecodedFirstTranslation(reply.answer)));
  status_->setText(QString::fromStdString(TranslationProblem(reply)));
  translate_->setEnabled(true);
  Q_EMIT TranslationShown();
}

void TranslationPopup::closeEvent(QCloseEvent* event) {
  // A request still under way is cancelled before the window closes and is deleted.
  request_.Cancel();
  QWidget::closeEvent(event);
}

TranslationPopup* ShowTranslationPopup(QWidget* owner, const QString& source, const QRect& beside,
                                       const TranslationPopup::Speaker& speaker) {
  QPointer<TranslationPopup>& popup = Popup();
  // An existing popup is reused as it is: `owner` and `speaker` count only when the popup is first
  // made.
  if (popup == nullptr) popup = new TranslationPopup(owner, speaker);
  popup->move(PlaceBeside(beside, popup->frameGeometry().size()));
  popup->Translate(source);
  // A minimized popup is restored, since show alone leaves it minimized.
  if (popup->isMinimized()) popup->showNormal();
  popup->show();
  popup->raise();
  popup->activateWindow();
  return popup;
}

TranslationPopup* OpenTranslationPopup() {
  // A popup that is hidden or already deleted counts as not open.
  TranslationPopup* popup = Popup();
  return popup != nullptr && popup->isVisible() ? popup : nullptr;
}

}  // namespace ombrix
