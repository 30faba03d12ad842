#include "wavmp3/application.h"

#include <QApplication>

#include "ui/qt_chinese.h"

namespace ombrix {

void SetUpWavmp3Application() {
  QApplication::setApplicationName(QStringLiteral("wavmp3"));
  InstallQtChinese();
}

}  // namespace ombrix
