#include <QApplication>
#include <QEventLoop>
#include <cstdio>

#include "base/display.h"
#include "wavmp3/application.h"
#include "wavmp3/encoder_batch.h"
#include "wavmp3/form1.h"

int main(int argc, char** argv) {
  if (const std::string missing = ombrix::MissingDisplayMessage("wavmp3"); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  ombrix::SetUpWavmp3Application();
  ombrix::Form1 form;
  form.show();
  const int status = QApplication::exec();
  // Closing the window does not abandon conversions already asked for: each one
  // runs to its end, so no half-written file is left behind.
  if (ombrix::EncoderBatch& batch = form.Batch(); batch.Busy()) {
    QEventLoop rest;
    QObject::connect(&batch, &ombrix::EncoderBatch::Idle, &rest, &QEventLoop::quit);
    rest.exec();
  }
  return status;
}
