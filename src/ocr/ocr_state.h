// What the image window and the capture overlay share for the whole run.
// Window thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <string>

namespace ombrix {

struct OcrState {
  std::string imageAddress;     // GBK: the picture's path or web address
  bool imageIsRemote = false;   // imageAddress is a web address
  int captureReady = 0;         // 2: a region was saved and waits to be recognised
  QImage capture;               // that region's pixels, read from here rather than from its file
  std::string captureNotSaved;  // UTF-8: why that region's file could not be written
  QImage screenSnapshot;  // the primary screen when "截屏识别" was pressed (device pixels)
  // The resolution of those pixels: the screen's logical dots per inch
  // times its scale, as the recognisers are told for a capture.
  int snapshotDotsPerInch = 0;
  bool dragging = false;   // a selection is being dragged out
  QPoint dragOrigin;       // where that drag began, in screen coordinates
  bool keepLines = false;  // "保留换行": the picture's lines as they are
};

OcrState& ocrState();

}  // namespace ombrix
