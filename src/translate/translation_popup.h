// The small window that shows a text and its translation together: the
// translation of the selected text, and of the text read from a captured
// region. The source can be corrected and translated again, either side
// copied or read aloud, and the target language is kept for next time.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

#include "ui/window_request.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ombrix {

struct TranslationReply;

// The setting that keeps the target language: a code of
// TranslateWindow::kTargets ("zh-CHS" when unset or unknown).
inline constexpr const char* kTranslationTargetSetting = "TranslationTarget";

class TranslationPopup : public QWidget {
  Q_OBJECT
 public:
  // Reads `text` (UTF-8) aloud; without one the 朗读 buttons are not shown.
  using Speaker = std::function<void(const QString& text)>;
  // A window of its own; deleted with `owner` (the launcher) at the latest.
  explicit TranslationPopup(QWidget* owner = nullptr, Speaker speaker = {});

  // Shows `source` and asks for its translation into the chosen language.
  // Without a usable translation service the source stays, and the window
  // says what is missing with a button to the settings.
  void Translate(const QString& source);
  // A line under the texts (why nothing was read, what engine read it).
  void ShowNote(const QString& note);

  // The target language's code as chosen now.
  QString TargetCode() const;
  bool Translating() const { return request_.Running(); }

 Q_SIGNALS:
  // A translation, or why there is none, has just been shown.
  void TranslationShown();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void TranslateSource();
  void ShowReply(const TranslationReply& reply);
  void TargetChosen(int index);

  Speaker speaker_;
  QPlainTextEdit* source_;
  QPlainTextEdit* result_;
  QComboBox* target_;
  QPushButton* translate_;
  QPushButton* settings_;
  QLabel* status_;
  QLabel* note_;
  WindowRequest request_;
};

// The one popup of the run, made on first use and brought forward with
// `source` translated. It is placed beside `beside` (a captured region, in
// global coordinates) where the screen has room, else near the mouse
// pointer when `beside` is empty.
TranslationPopup* ShowTranslationPopup(QWidget* owner, const QString& source, const QRect& beside,
                                       const TranslationPopup::Speaker& speaker);
// The popup when one is open, else null.
TranslationPopup* OpenTranslationPopup();

}  // namespace ombrix
