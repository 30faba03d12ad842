// "关于软件": the published about text, the announcement scrolling along the
// top, and two captioned pictures.
#pragma once

#include <QString>
#include <cstddef>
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

// The most of each published text the window shows, in GBK bytes: a box of
// five lines and an announcement of one. Laying out the whole of a long text
// (the admin document may hold a megabyte) held the window thread for
// seconds, and every step of the marquee repainted all of it.
inline constexpr std::size_t kMostAboutTextShown = 64 * 1024;
inline constexpr std::size_t kMostNoticeShown = 1000;
// `gbk` when it is at most `most` bytes; else its first whole characters up
// to that and "……".
std::string ShownPart(const std::string& gbk, std::size_t most);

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
