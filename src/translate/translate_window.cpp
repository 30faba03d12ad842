#include "translate/translate_window.h"

#include <QLabel>
#include <QPlainTextEdit>

#include "base/settings.h"
#include "translate/translate_client.h"
#include "ui/settings_opener.h"
#include "ui/window_keys.h"

namespace ombrix {

const TranslateWindow::Target TranslateWindow::kTargets[9] = {
    {"超级按钮1", "转中文>>>", "zh-CHS"}, {"超级按钮2", "转日文>>>", "ja"},
    {"超级按钮3", "转英文>>>", "EN"},     {"超级按钮4", "转韩文>>>", "ko"},
    {"超级按钮5", "转法文>>>", "fr"},     {"超级按钮6", "转俄文>>>", "ru"},
    {"超级按钮7", "转葡萄牙文>", "pt"},   {"超级按钮8", "转西班牙文>", "es"},
    {"超级按钮9", "转越南文>>>", "vi"},
};

TranslateWindow::TranslateWindow() : ToolWindow(QStringLiteral("有道翻译"), 457, 337) {
  setObjectName(QStringLiteral("TranslateWindow"));
  move(50, 50);

  source_ = new QPlainTextEdit(this);
  source_->setObjectName(QStringLiteral("编辑框1"));
  source_->setGeometry(8, 8, 168, 296);
  source_->setAccessibleName(QStringLiteral("要翻译的文字"));
  TabMovesFocus(source_);

  int y = 12;
  for (const Target& target : kTargets) {
    auto* button = new FlatButton(QString::fromUtf8(target.caption), this);
    button->setObjectName(QString::fromUtf8(target.name));
    button->setGeometry(177, y, 88, 32);
    const char* code = target.code;
    connect(button, &QToolButton::clicked, this, [this, code] { Translate(code); });
    buttons_.push_back(button);
    y += 32;
  }

  result_ = new QPlainTextEdit(this);
  result_->setObjectName(QStringLiteral("编辑框2"));
  result_->setGeometry(272, 8, 168, 296);
  result_->setAccessibleName(QStringLiteral("翻译结果"));
  TabMovesFocus(result_);

  // What went wrong with the last request, under the three columns.
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("标签_状态"));
  status_->setGeometry(8, 310, 432, 22);
  // It can quote the service's answer, which is text, never markup.
  status_->setTextFormat(Qt::PlainText);
}

void TranslateWindow::Translate(const char* code) {
  const TranslationService service = TranslationSettings();
  if (const auto unusable = UnusableTranslationSettings(service); !unusable.empty()) {
    // Nothing goes out: without an address or keys the service could only refuse.
    result_->clear();
    status_->setText(QStringLiteral("翻译服务还没有设置好"));
    // A filled address that is not one is said so, not taken for a missing one.
    std::string wrongAddress;
    AddressSetting("YoudaoApiUrl", &wrongAddress);
    OfferSettings(this,
                  wrongAddress.empty() ? QStringLiteral("翻译服务还没有设置好，无法翻译。")
                                       : QStringLiteral("翻译服务的接口地址填写得不对：%1。")
                                             .arg(QString::fromStdString(wrongAddress)),
                  unusable);
    return;
  }
  // The service is asked off the window thread: a slow one leaves the window
  // usable, and closing it ends the request. The text goes as the user typed
  // it, in UTF-8: through GBK, Korean, emoji and most accented letters would
  // reach the service as "?".
  status_->setText(QStringLiteral("正在翻译…"));
  SetBusy(true);
  request_.Start<TranslationReply>(
      this,
      [service, text = source_->toPlainText().toStdString(), to = std::string(code)](
          TransferCancel& cancel) { return AskTranslation(service, text, "auto", to, &cancel); },
      [this](TranslationReply reply) { ShowReply(reply); });
}

// The result box shows the translation (or nothing), the status line why not.
void TranslateWindow::ShowReply(const TranslationReply& reply) {
  SetLastTranslation(reply.answer);
  result_->setPlainText(QString::fromStdString(DecodedFirstTranslation(LastTranslation())));
  status_->setText(QString::fromStdString(TranslationProblem(reply)));
  SetBusy(false);
  Q_EMIT TranslationShown();
}

void TranslateWindow::SetBusy(bool busy) {
  for (QWidget* button : buttons_) button->setEnabled(!busy);
  if (busy)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TranslateWindow::OnClosing() { request_.Cancel(); }

QWidget* NewTranslateWindow() { return new TranslateWindow; }

}  // namespace ombrix
