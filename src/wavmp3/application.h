// What the wavmp3 program sets up before its window opens.
#pragma once

namespace ombrix {

// Names the application and loads Qt's Chinese texts, so that the program's
// questions and file dialogs speak the same language as its window; installs
// the program's file dialog (file_chooser.h).
void SetUpWavmp3Application();

}  // namespace ombrix
