// What the command line and the launcher's menu do without opening a tool:
// the selected text (of any program) read aloud or translated, and a
// captured region read and translated in one step.
#pragma once

#include <QString>

class QWidget;

namespace ombrix {

// The text selected in any program: the primary selection where the desktop
// has one (X11) and it holds text, else the clipboard's text. Empty when
// neither holds any.
QString SelectedText();

// Reads `text` (UTF-8) aloud with the text-to-speech window's chosen voice,
// sentence by sentence, processing window messages meanwhile. A call while
// it speaks stops it instead (and returns at once).
void ToggleSpeaking(const QString& text);
// Whether ToggleSpeaking is speaking now.
bool SpeakingAloud();

// The selected text read aloud, or the speaking stopped when it speaks; with
// nothing selected the user is told so (owned by `launcher`).
void SpeakSelection(QWidget* launcher);
// The selected text in the translation window beside the mouse pointer.
void TranslateSelection(QWidget* launcher);

// The message when neither the selection nor the clipboard holds text.
inline constexpr const char* kNothingSelected =
    "没有选中的文字：请先在任意程序里选中（或复制）要朗读或翻译的文字。";

}  // namespace ombrix
