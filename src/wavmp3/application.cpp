#include "wavmp3/application.h"

#include <QApplication>

#include "ui/prompts.h"
#include "ui/qt_chinese.h"
#include "wavmp3/file_chooser.h"

namespace ombrix {

void SetUpWavmp3Application() {
  QApplication::setApplicationName(QStringLiteral("wavmp3"));
  InstallQtChinese();
  // Files whose names hold a double quote can be chosen with others.
  InstallPrompts(MakeWavmp3Prompts(MakeQtPrompts()));
}

}  // namespace ombrix
