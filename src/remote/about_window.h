// "关于软件": the published about text, the announcement scrolling along the
// top, and two captioned pictures.
#pragma once

#include <QString>
#include <string>

#include "ui/tool_window.h"

class QLabel;
class QPlainTextEdit;
class QTimer;

namespace ombrix {

// Where the two pictures come from: the file named by the setting when it can
// be read as an image, else the picture built into the program.
inline constexpr char kRedPacketPictureSetting[] = "AboutRedPacketPicture";
inline constexpr char kSponsorPictureSetting[] = "AboutSponsorPicture";
inline constexpr char kDefaultRedPacketPicture[] = ":/about/red_packet.jpg";
inline constexpr char kDefaultSponsorPicture[] = ":/about/sponsor.png";

// The marquee is six pixels per byte of its GBK text, twelve per Chinese character.
int MarqueeWidth(const std::string& gbkNotice);

class AboutWindow : public ToolWindow {
  Q_OBJECT
 public:
  AboutWindow(const std::string& gbkAboutText, const std::string& gbkNotice);

  // One step of the marquee: a pixel to the left, back to the right edge once
  // the label has left the window.
  void Tick();

 private:
  QLabel* marquee_;
  QTimer* clock_;
};

}  // namespace ombrix
