// "有道翻译": the source text on the left, nine target languages in the
// middle, the translation on the right.
#pragma once

#include <QWidget>

#include "switching.h"

class QLabel;
class QPlainTextEdit;

namespace ombrix {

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

 private:
  void Translate(const char* code);

  QPlainTextEdit* source_;
  QPlainTextEdit* result_;
  QLabel* status_;
};

QWidget* NewTranslateWindow();

}  // namespace ombrix
