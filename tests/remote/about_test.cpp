#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cut_controls.h"
#include "find_child.h"
#include "remote/about_window.h"
#include "remote/admin_info.h"
#include "remote/remote_tools.h"
#include "shown_literally.h"
#include "text/text.h"

using ombrix::AboutWindow;
using ombrix::Gbk;

namespace {

using ombrix::testkit::Find;

class AboutTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv(ombrix::kRedPacketPictureSetting);
    unsetenv(ombrix::kSponsorPictureSetting);
    ombrix::SetCurrentAdminInfo({});
  }
  std::unique_ptr<AboutWindow> Open(const char* about, const char* notice) {
    auto window = std::make_unique<AboutWindow>(Gbk(about), Gbk(notice));
    window->show();
    return window;
  }
};

TEST_F(AboutTest, ShowsThePublishedTextsAndCaptionsAtTheirPlaces) {
  ombrix::AdminInfo info;
  info.aboutText = Gbk("本软件完全免费\r\n作者：某某");
  info.notice = Gbk("新版本即将发布");
  ombrix::SetCurrentAdminInfo(info);
  std::unique_ptr<QWidget> window(ombrix::NewAboutWindow());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("关于软件"));
  EXPECT_EQ(window->size(), QSize(383, 296));
  auto* about = Find<QPlainTextEdit>(window.get(), "编辑框1");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->toPlainText(), QStringLiteral("本软件完全免费\n作者：某某"));
  EXPECT_EQ(about->geometry(), QRect(16, 32, 344, 104));
  EXPECT_TRUE(about->isReadOnly());
  EXPECT_EQ(Find<QLabel>(window.get(), "滚动标签")->text(), QStringLiteral("新版本即将发布"));
  struct Caption {
    const char* name;
    const char* text;
    QRect place;
  };
  for (const Caption& c : {Caption{"标签2", "支付宝红包", {37, 144, 112, 16}},
                           Caption{"标签3", "赞助收钱码", {224, 144, 112, 16}}}) {
    auto* label = Find<QLabel>(window.get(), c.name);
    ASSERT_NE(label, nullptr) << c.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
    EXPECT_EQ(label->geometry(), c.place);
  }
  EXPECT_EQ(Find<QLabel>(window.get(), "图片框1")->geometry(), QRect(37, 168, 112, 96));
  EXPECT_EQ(Find<QLabel>(window.get(), "图片框2")->geometry(), QRect(224, 168, 112, 96));
  window->show();
  EXPECT_EQ(ombrix::testkit::CutControls(window.get(), {QStringLiteral("滚动标签")}), "");
}

// Without an admin document the box was empty: it names the program and its version.
TEST_F(AboutTest, WithoutAPublishedTextTheProgramsNameAndVersionAreShown) {
  for (const char* notice : {"", "公告"}) {
    ombrix::AdminInfo info;
    info.notice = Gbk(notice);
    ombrix::SetCurrentAdminInfo(info);
    std::unique_ptr<QWidget> window(ombrix::NewAboutWindow());
    auto* about = Find<QPlainTextEdit>(window.get(), "编辑框1");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->toPlainText().startsWith(
        QStringLiteral("Ombrix ") +
        QString::fromUtf8(ombrix::kProgramVersion.data(), ombrix::kProgramVersion.size()) +
        QStringLiteral("\n")))
        << about->toPlainText().toStdString();
    EXPECT_EQ(Find<QLabel>(window.get(), "滚动标签")->text(), QString::fromUtf8(notice));
  }
}

// The announcement comes from a document on the network: its tags are text.
TEST_F(AboutTest, TheAnnouncementIsShownAsWrittenNeverAsMarkup) {
  const char* notice = "<b>重要</b>通知<img src=\"/usr/share/pixmaps/debian-logo.png\"><br>第二句";
  auto window = Open("", notice);
  auto* marquee = Find<QLabel>(window.get(), "滚动标签");
  ASSERT_NE(marquee, nullptr);
  EXPECT_EQ(marquee->text(), QString::fromUtf8(notice));
  EXPECT_EQ(marquee->width(), ombrix::MarqueeWidth(Gbk(notice)));
  EXPECT_TRUE(ombrix::testkit::ShownLiterally(marquee));
}

TEST_F(AboutTest, MarqueeRunsFromTheRightEdgeUntilItHasLeftTheWindow) {
  struct Case {
    const char* notice;
    int width;
  };
  const Case cases[] = {
      {"0123456789012345678901234567890123456789", 240}, {"公告：今晚维护", 84}, {"", 0}};
  for (const Case& c : cases) {
    auto window = Open("", c.notice);
    auto* marquee = Find<QLabel>(window.get(), "滚动标签");
    ASSERT_NE(marquee, nullptr);
    EXPECT_EQ(marquee->geometry(), QRect(383, 8, c.width, 16)) << c.notice;
    // One pixel per tick all the way out on the left, then the right edge again.
    for (int x = 382; x > -c.width; --x) {
      window->Tick();
      ASSERT_EQ(marquee->x(), x) << c.notice;
    }
    window->Tick();
    EXPECT_EQ(marquee->x(), 383) << c.notice;
    window->Tick();
    EXPECT_EQ(marquee->x(), 382) << c.notice;
  }
}

TEST_F(AboutTest, TheClockMovesTheMarqueeEveryEightMilliseconds) {
  auto window = Open("", "hello");
  auto* clock = window->findChild<QTimer*>(QStringLiteral("时钟1"));
  ASSERT_NE(clock, nullptr);
  EXPECT_TRUE(clock->isActive());
  EXPECT_EQ(clock->interval(), 8);
  auto* marquee = Find<QLabel>(window.get(), "滚动标签");
  QTRY_VERIFY_WITH_TIMEOUT(marquee->x() < 383 - 5, 2000);
}

// The longest texts an admin document can bring (its whole limit in one
// line) open, show and scroll without holding the window thread: a 50 MB
// about text kept it busy for minutes, and a long announcement made every
// step of the marquee repaint all of it.
TEST_F(AboutTest, TextsAsLongAsTheDocumentAllowsOpenAndScrollAtOnce) {
  std::string longest;
  while (longest.size() + 2 <= ombrix::kLargestAdminDocumentBytes) longest += Gbk("长");
  QElapsedTimer clock;
  clock.start();
  auto window = std::make_unique<AboutWindow>(longest, longest);
  window->show();
  window->grab();
  for (int i = 0; i < 100; ++i) {
    window->Tick();
    window->grab();
  }
  const qint64 took = clock.elapsed();
  EXPECT_LT(took, 3000) << "opening, showing and 100 steps of the marquee took " << took << " ms";
  // What is shown says that it is not the whole, and ends on a whole character.
  const QString about = Find<QPlainTextEdit>(window.get(), "编辑框1")->toPlainText();
  EXPECT_TRUE(about.startsWith(QStringLiteral("长长长")));
  EXPECT_TRUE(about.endsWith(QStringLiteral("长……")));
  EXPECT_LE(Gbk(about.toStdString()).size(), ombrix::kMostAboutTextShown + 4);
  auto* marquee = Find<QLabel>(window.get(), "滚动标签");
  EXPECT_TRUE(marquee->text().endsWith(QStringLiteral("长……")));
  EXPECT_EQ(marquee->width(), ombrix::MarqueeWidth(Gbk(marquee->text().toStdString())));
  // Texts within the limits are shown whole.
  EXPECT_EQ(ombrix::ShownPart(Gbk("一二三"), 6), Gbk("一二三"));
  EXPECT_EQ(ombrix::ShownPart(Gbk("一二三"), 5), Gbk("一二……"));
  EXPECT_EQ(ombrix::ShownPart("abc", 2), "ab" + Gbk("……"));
}

TEST_F(AboutTest, BuiltInPicturesAreAJpegAndAPngScaledToFit) {
  struct Builtin {
    const char* resource;
    QByteArray format;
    QSize size;
  };
  for (const Builtin& b : {Builtin{ombrix::kDefaultRedPacketPicture, "jpeg", {209, 199}},
                           Builtin{ombrix::kDefaultSponsorPicture, "png", {212, 215}}}) {
    QImageReader reader(QString::fromLatin1(b.resource));
    EXPECT_EQ(reader.format(), b.format) << b.resource;
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), b.size) << b.resource;
  }
  EXPECT_TRUE(QImage(QString::fromLatin1(ombrix::kDefaultSponsorPicture)).hasAlphaChannel());

  auto window = Open("", "");
  for (const char* name : {"图片框1", "图片框2"}) {
    const QPixmap shown = Find<QLabel>(window.get(), name)->pixmap();
    ASSERT_FALSE(shown.isNull()) << name;
    EXPECT_EQ(shown.height(), 96) << name << ": fills the box's height";
    EXPECT_LE(shown.width(), 112) << name;
  }
  // The proportions stay those of the picture (to a pixel): codes must still scan.
  EXPECT_NEAR(Find<QLabel>(window.get(), "图片框1")->pixmap().width(), 96.0 * 209 / 199, 1.0);
  EXPECT_NEAR(Find<QLabel>(window.get(), "图片框2")->pixmap().width(), 96.0 * 212 / 215, 1.0);
}

TEST_F(AboutTest, OperatorsPicturesReplaceTheBuiltInOnes) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString wide = folder.filePath(QStringLiteral("收钱码 wide.png"));
  QImage picture(300, 100, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  ASSERT_TRUE(picture.save(wide));
  setenv(ombrix::kRedPacketPictureSetting, wide.toUtf8().constData(), 1);
  setenv(ombrix::kSponsorPictureSetting,
         folder.filePath(QStringLiteral("missing.png")).toUtf8().constData(), 1);

  auto window = Open("", "");
  const QImage first = Find<QLabel>(window.get(), "图片框1")->pixmap().toImage();
  EXPECT_EQ(first.size(), QSize(112, 37));
  EXPECT_EQ(first.pixelColor(56, 18), QColor(Qt::blue));
  // A file that cannot be read leaves the built-in picture in place.
  const QImage second = Find<QLabel>(window.get(), "图片框2")->pixmap().toImage();
  EXPECT_EQ(second.height(), 96);
  EXPECT_TRUE(second.hasAlphaChannel()) << "the built-in PNG, not a blank";

  // A FIFO named there (which blocks whoever opens it until something
  // writes) is not opened: the window opens at once with its own picture.
  const QByteArray fifo = folder.filePath(QStringLiteral("pipe.png")).toUtf8();
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  setenv(ombrix::kSponsorPictureSetting, fifo.constData(), 1);
  std::atomic<bool> done{false};
  std::thread watchdog([&] {  // only so that a wrong build ends
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  });
  QElapsedTimer clock;
  clock.start();
  auto again = Open("", "");
  EXPECT_LT(clock.elapsed(), 5000);
  done = true;
  watchdog.join();
  EXPECT_TRUE(Find<QLabel>(again.get(), "图片框2")->pixmap().toImage().hasAlphaChannel());
}

}  // namespace
