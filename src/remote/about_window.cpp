/*
 * Builds the about dialog at a fixed layout: a read-only box with the published about text, two
 * captioned pictures, and a one-line announcement that scrolls across the top. Both texts are GBK
 * and are first cut by ShownPart to a bounded number of bytes, then converted for Qt. Each picture
 * comes from a file named in the settings, or from the built-in resource. A timer calls Tick every
 * 8 ms, which moves the marquee one pixel left and wraps it around. NewAboutWindow fills the
 * window from CurrentAdminInfo, so that information must be set before the call.
 */
#include "remote/about_window.h"

#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>

#include "base/regular_file.h"
#include "base/settings.h"
#include "remote/admin_info.h"
#include "remote/remote_tools.h"
#include "text/text.h"
#include "ui/qttext.h"

namespace ombrix {

namespace {

// The built-in resource is used when the setting is empty, names no regular file, or holds nothing
// Qt can decode. setAutoTransform applies the image's stored orientation.
QPixmap PictureFor(const char* setting, const char* builtIn) {
  const std::string path = Setting(setting);
  // A regular file only: a FIFO named here would hold the window thread
  // until something wrote into it. Qt refuses a picture needing over its
  // allocation limit (128 MB).
  if (!path.empty() && KindOfPath(path) == FileKind::Regular) {
    QImageReader reader(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!image.isNull()) return QPixmap::fromImage(image);
  }
  return QPixmap(QString::fromLatin1(builtIn));
}

QLabel* PictureBox(const char* name, const char* what, const QRect& place, const QPixmap& picture,
                   QWidget* parent) {
  auto* box = new QLabel(parent);
  box->setObjectName(QString::fromUtf8(name));
  box->setAccessibleName(QString::fromUtf8(what));
  box->setGeometry(place);
  box->setAlignment(Qt::AlignCenter);
  // Payment codes must stay square to scan: fit the box, never stretch.
  box->setPixmap(picture.scaled(place.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return box;
}

QLabel* Caption(const char* name, const char* text, const QRect& place, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setGeometry(place);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return label;
}

}  // namespace

// For example, a four-byte notice holding two Chinese characters gives a label 24 pixels wide.
int MarqueeWidth(const std::string& gbkNotice) { return 6 * static_cast<int>(gbkNotice.size()); }

std::string ShownPart(const std::string& gbk, std::size_t most) {
  if (gbk.size() <= most) return gbk;
  // Whole characters only: a GBK byte from 0x80 on starts a two-byte one.
  std::size_t end = 0;
  while (end < gbk.size()) {
    // Trace with most = 5 and bytes "ab" then two Chinese characters: end goes 1, 2, 4, and the
    // next step to 6 exceeds 5. The result is "ab", the first character, and "……". The ellipsis
    // comes on top of `most`.
    const std::size_t next = end + (static_cast<unsigned char>(gbk[end]) >= 0x80 ? 2 : 1);
    if (next > most) break;
    end = next;
  }
  return gbk.substr(0, end) + Gbk("……");
}

AboutWindow::AboutWindow(const std::string& gbkAboutText, const std::string& gbkNotice)
    : ToolWindow(QStringLiteral("关于软件"), 383, 296) {
  setObjectName(QStringLiteral("AboutWindow"));
  move(50, 50);

  marquee_ = new QLabel(this);
  marquee_->setObjectName(QStringLiteral("滚动标签"));
  marquee_->setGeometry(0, 8, 128, 16);
  // A line of text from a document on the network, never markup.
  marquee_->setTextFormat(Qt::PlainText);

  auto* about = new QPlainTextEdit(this);
  about->setObjectName(QStringLiteral("编辑框1"));
  about->setGeometry(16, 32, 344, 104);
  about->setReadOnly(true);
  about->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  about->setAccessibleName(QStringLiteral("关于软件"));

  Caption("标签2", "支付宝红包", QRect(37, 144, 112, 16), this);
  Caption("标签3", "赞助收钱码", QRect(224, 144, 112, 16), this);

  clock_ = new QTimer(this);
  clock_->setObjectName(QStringLiteral("时钟1"));
  connect(clock_, &QTimer::timeout, this, &AboutWindow::Tick);

  about->setPlainText(ToQString(ShownPart(gbkAboutText, kMostAboutTextShown)));
  PictureBox("图片框1", "支付宝红包二维码", QRect(37, 168, 112, 96),
             PictureFor(kRedPacketPictureSetting, kDefaultRedPacketPicture), this);
  PictureBox("图片框2", "赞助收钱码", QRect(224, 168, 112, 96),
             PictureFor(kSponsorPictureSetting, kDefaultSponsorPicture), this);
  // The label starts just past the right edge. Its width is set from the cut text, so Tick's wrap
  // test sees the label's real width.
  marquee_->move(width(), marquee_->y());
  const std::string notice = ShownPart(gbkNotice, kMostNoticeShown);
  marquee_->setText(ToQString(notice));
  marquee_->resize(MarqueeWidth(notice), marquee_->height());
  // One pixel every 8 ms is about 125 pixels a second.
  clock_->start(8);
}

void AboutWindow::Tick() {
  marquee_->move(marquee_->x() - 1, marquee_->y());
  // The equality test relies on single-pixel steps. Once x reaches -width, the label is wholly off
  // the left edge.
  if (marquee_->x() == -marquee_->width()) marquee_->move(width(), marquee_->y());
}

QWidget* NewAboutWindow() {
  const AdminInfo& info = CurrentAdminInfo();
  return new AboutWindow(AboutText(info), info.notice);
}

}  // namespace ombrix
