#include <QApplication>
#include <QWidget>
#include <cstdio>

#include "display.h"

int main(int argc, char** argv) {
  if (const std::string missing = ombrix::MissingDisplayMessage("wavmp3"); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  QWidget form;
  form.setWindowTitle(QStringLiteral("WAV文件与MP3文件互转"));
  form.setFixedSize(496, 377);
  form.show();
  return QApplication::exec();
}
