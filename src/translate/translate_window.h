// "有道翻译": the source text on the left, nine target languages in the
// middle, the translation on the right.
#pragma once

#include <QWidget>
#include <vector>

#include "ui/tool_window.h"
#include "ui/window_request.h"

class QLabel;
class QPlainTextEdit;

namespace ombrix {

struct TranslationReply;

class TranslateWindow : public ToolWindow {
  Q_OBJECT
 public:
  TranslateWindow();

  struct Target {
    const char* name;     // object name of the button
    const char* caption;  // UTF-8
    const char* code;     // sent as the "to" field, exactly so
  };
  static const Target kTargets[9];

  // A request is under way: the buttons are off until its answer is shown.
  bool Translating() const { return request_.Running(); }

 Q_SIGNALS:
  // An answer (or the lack of one) has just been shown.
  void TranslationShown();

 protected:
  void OnClosing() override;

 private:
  void Translate(const char* code);
  void ShowReply(const TranslationReply& reply);
  void SetBusy(bool busy);

  QPlainTextEdit* source_;
  QPlainTextEdit* result_;
  QLabel* status_;
  std::vector<QWidget*> buttons_;
  WindowRequest request_;
};

QWidget* NewTranslateWindow();

}  // namespace ombrix
