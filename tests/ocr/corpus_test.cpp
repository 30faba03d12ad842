// How well the image window reads text, against the tesseract program on the
// same files: Chinese and English lines at 12, 14, 16, 20 and 30 pixels,
// black on white, white on dark and as a tight, anti-aliased crop of a
// screen, plus the bitmap font of many Chinese desktops at the small sizes.
// Every picture goes through the window as a user's would (path typed,
// "打开识别"), and `tesseract <file> - -l chi_sim+eng` reads the same file.
// The figures it prints are those in BENCHMARKS.md ("Reading small text").
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "ocr/ocr_state.h"
#include "ocr/ocr_window.h"
#include "ocr_test_support.h"
#include "recording_prompts.h"

namespace {

using ombrix::testkit::Encoded;
using ombrix::testkit::WithoutStatedResolution;

// Ordinary text of the kind found on screens: menus, messages, documents.
const QStringList kChinese = {
    QStringLiteral("请选择要识别的图片文件后点击打开"),
    QStringLiteral("识别结果会自动复制到系统剪贴板中"),
    QStringLiteral("网络连接已断开请检查设置后重试"),
    QStringLiteral("下载完成后文件保存在用户文件夹里"),
    QStringLiteral("今天下午三点在会议室讨论新版本"),
    QStringLiteral("请各位同事提前准备好相关的资料"),
    QStringLiteral("音频格式转换需要一点时间请等待"),
    QStringLiteral("录音文件已经保存到桌面上的目录"),
    QStringLiteral("截屏区域里的中文句子也能读出来"),
    QStringLiteral("离线识别图片中的文字不需要网络"),
};
const QStringList kEnglish = {
    QStringLiteral("Open the picture and press the button"),
    QStringLiteral("Download finished in 12 seconds"),
    QStringLiteral("Meeting notes for the next release"),
    QStringLiteral("Converting audio files to MP3"),
    QStringLiteral("Check the network settings and retry"),
};

enum class Look { BlackOnWhite, WhiteOnDark, ScreenCrop, BitmapFont };

const char* Name(Look look) {
  switch (look) {
    case Look::BlackOnWhite:
      return "black on white";
    case Look::WhiteOnDark:
      return "white on dark";
    case Look::ScreenCrop:
      return "screen crop";
    case Look::BitmapFont:
      return "bitmap font";
  }
  return "";
}

struct Sample {
  Look look;
  int pixels;
  QStringList lines;
  QString path{};
  QString ours{};
  QString program{};
  qint64 milliseconds = 0;  // the window's whole recognition
};

QFont FontFor(Look look, int pixels) {
  QFont font = ombrix::testkit::CjkFont(pixels);
  if (look == Look::BitmapFont) {
    // The same family's bitmap strikes, drawn without smoothing, as the
    // desktop shows small Chinese text with it.
    font.setFamily(QStringLiteral("WenQuanYi Zen Hei Sharp"));
    font.setStyleStrategy(QFont::NoAntialias);
  }
  return font;
}

// Coverage drawn at three times the width, each pixel's red, green and blue
// taken from its own third through a light filter: the colour fringes of
// sub-pixel text on an LCD screen.
QImage SubpixelText(const QStringList& lines, const QFont& font, QSize size, int margin,
                    int lineHeight, QColor background, QColor ink) {
  QImage coverage(size.width() * 3, size.height(), QImage::Format_Grayscale8);
  coverage.fill(0);
  {
    QPainter painter(&coverage);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.scale(3, 1);
    const QFontMetrics metrics(font);
    for (int i = 0; i < lines.size(); ++i)
      painter.drawText(margin, margin + metrics.ascent() + i * lineHeight, lines[i]);
  }
  constexpr int kTaps[5] = {1, 2, 3, 2, 1};
  QImage out(size, QImage::Format_RGB32);
  const int last = coverage.width() - 1;
  for (int y = 0; y < size.height(); ++y) {
    const uchar* in = coverage.constScanLine(y);
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      int channel[3];
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int t = -2; t <= 2; ++t) sum += kTaps[t + 2] * in[std::clamp(3 * x + k + t, 0, last)];
        const int from = k == 0   ? background.red()
                         : k == 1 ? background.green()
                                  : background.blue();
        const int to = k == 0 ? ink.red() : k == 1 ? ink.green() : ink.blue();
        channel[k] = from + (to - from) * sum / (9 * 255);
      }
      row[x] = qRgb(channel[0], channel[1], channel[2]);
    }
  }
  return out;
}

QImage Render(const Sample& s) {
  const QFont font = FontFor(s.look, s.pixels);
  const QFontMetrics metrics(font);
  int width = 0;
  for (const QString& line : s.lines) width = std::max(width, metrics.horizontalAdvance(line));
  // A region picked on screen hugs its text; a picture has room around it.
  const bool crop = s.look == Look::ScreenCrop || s.look == Look::BitmapFont;
  const int margin = crop ? 3 : s.pixels;
  const int lineHeight = metrics.height() + s.pixels / 3;
  const QSize size(width + 2 * margin,
                   lineHeight * static_cast<int>(s.lines.size()) - s.pixels / 3 + 2 * margin);
  QColor background = Qt::white;
  QColor ink = Qt::black;
  if (s.look == Look::WhiteOnDark) {
    background = QColor(32, 33, 36);
    ink = QColor(235, 235, 235);
  }
  if (s.look == Look::ScreenCrop) {
    background = QColor(246, 246, 246);
    ink = QColor(40, 40, 40);
    return SubpixelText(s.lines, font, size, margin, lineHeight, background, ink);
  }
  QImage image(size, QImage::Format_RGB32);
  image.fill(background);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(ink);
  for (int i = 0; i < s.lines.size(); ++i)
    painter.drawText(margin, margin + metrics.ascent() + i * lineHeight, s.lines[i]);
  return image;
}

// 1 - edit distance / length of the reference, blanks ignored on both sides
// (the engine puts blanks between Chinese characters at will), at least 0.
double CharacterAccuracy(const QString& reference, const QString& read) {
  auto strip = [](const QString& text) {
    std::u32string out;
    for (const char32_t c : text.toStdU32String())
      if (!QChar::isSpace(c)) out += c;
    return out;
  };
  const std::u32string a = strip(reference);
  const std::u32string b = strip(read);
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      current[j] =
          std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(previous, current);
  }
  return std::max(0.0,
                  1.0 - static_cast<double>(previous[b.size()]) / static_cast<double>(a.size()));
}

// Runs the program on every file, two at a time, while the window works.
class ProgramRuns {
 public:
  explicit ProgramRuns(std::vector<Sample>& samples) : samples_(samples) { StartMore(); }
  ~ProgramRuns() {
    for (auto& [index, process] : running_) {
      process->kill();
      process->waitForFinished();
    }
  }
  bool Done() {
    StartMore();
    return next_ == samples_.size() && running_.empty();
  }

 private:
  void StartMore() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->second->state() == QProcess::NotRunning) {
        samples_[it->first].program = QString::fromUtf8(it->second->readAllStandardOutput());
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    while (running_.size() < 2 && next_ < samples_.size()) {
      auto process = std::make_unique<QProcess>();
      process->start(QStringLiteral("tesseract"),
                     {samples_[next_].path, QStringLiteral("-"), QStringLiteral("-l"),
                      QStringLiteral("chi_sim+eng")});
      running_.emplace(next_++, std::move(process));
    }
  }

  std::vector<Sample>& samples_;
  size_t next_ = 0;
  std::map<size_t, std::unique_ptr<QProcess>> running_;
};

class ReadingCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("OcrServiceUrl");
    unsetenv("OcrLanguages");
    ombrix::ocrState() = ombrix::OcrState{};
    window_ = new ombrix::OcrWindow;
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    address_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
    result_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框3"));
    open_ = window_->findChild<QPushButton*>(QStringLiteral("按钮1"));
    ASSERT_TRUE(address_ && result_ && open_);
  }
  void TearDown() override { delete window_.data(); }

  // Writes the picture as most pictures are written: stating no resolution.
  QString Save(const QImage& image, const QString& name) {
    const QString path = folder_.filePath(name);
    ombrix::testkit::WriteFile(path.toStdString(), WithoutStatedResolution(Encoded(image, "png")));
    return path;
  }
  QString ReadThroughTheWindow(const QString& path) {
    address_->setPlainText(path);
    QTest::mouseClick(open_, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->Recognising(); }, 300000));
    return result_->toPlainText();
  }

  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QTemporaryDir folder_;
  QPointer<ombrix::OcrWindow> window_;
  QPlainTextEdit* address_ = nullptr;
  QPlainTextEdit* result_ = nullptr;
  QPushButton* open_ = nullptr;
};

TEST_F(ReadingCorpus, TheWindowReadsAtLeastAsWellAsTheProgramAndSmallTextClearlyBetter) {
  std::vector<Sample> samples;
  int n = 0;
  for (const int pixels : {12, 14, 16, 20, 30}) {
    for (const Look look :
         {Look::BlackOnWhite, Look::WhiteOnDark, Look::ScreenCrop, Look::BitmapFont}) {
      // The bitmap strikes are for small sizes only.
      if (look == Look::BitmapFont && pixels > 16) continue;
      Sample s{look,
               pixels,
               {kChinese[(2 * n) % kChinese.size()], kChinese[(2 * n + 1) % kChinese.size()],
                kEnglish[n % kEnglish.size()]}};
      s.path = Save(Render(s), QStringLiteral("%1-%2.png").arg(pixels).arg(static_cast<int>(look)));
      samples.push_back(s);
      ++n;
    }
  }
  ProgramRuns program(samples);
  for (Sample& s : samples) {
    QElapsedTimer clock;
    clock.start();
    s.ours = ReadThroughTheWindow(s.path);
    s.milliseconds = clock.elapsed();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return program.Done(); }, 600000));

  std::map<int, std::pair<double, double>> sums;  // pixels: ours, program
  std::map<int, int> counts;
  for (const Sample& s : samples) {
    const QString reference = s.lines.join(QString());
    const double ours = CharacterAccuracy(reference, s.ours);
    const double theirs = CharacterAccuracy(reference, s.program);
    std::printf("%2d px  %-15s ours %.3f  program %.3f  (%lld ms in the window)\n", s.pixels,
                Name(s.look), ours, theirs, static_cast<long long>(s.milliseconds));
    sums[s.pixels].first += ours;
    sums[s.pixels].second += theirs;
    ++counts[s.pixels];
    EXPECT_GE(ours, theirs) << s.pixels << " px, " << Name(s.look) << "\nours:\n"
                            << s.ours.toStdString() << "\nprogram:\n"
                            << s.program.toStdString();
  }
  std::printf("mean character accuracy, ours / program:\n");
  double smallOurs = 0, smallTheirs = 0;
  int small = 0;
  for (const auto& [pixels, sum] : sums) {
    std::printf("%2d px: %.3f / %.3f (%d pictures)\n", pixels, sum.first / counts[pixels],
                sum.second / counts[pixels], counts[pixels]);
    if (pixels <= 16) {
      smallOurs += sum.first;
      smallTheirs += sum.second;
      small += counts[pixels];
    }
  }
  smallOurs /= small;
  smallTheirs /= small;
  std::printf("12-16 px: %.3f / %.3f\n", smallOurs, smallTheirs);
  // Clearly better: at least a third of the program's misread characters
  // read right, and never worse on a size.
  EXPECT_GE(smallOurs, smallTheirs + (1 - smallTheirs) / 3) << smallOurs << " vs " << smallTheirs;
  for (const auto& [pixels, sum] : sums) EXPECT_GE(sum.first, sum.second) << pixels << " px";
}

TEST_F(ReadingCorpus, ALineOfLargeCharactersInAPictureStatingNoResolutionComesBackWhole) {
  // 30-pixel characters read as 22-point ones at the 96 dpi a picture
  // without a stated resolution used to be given: the line fell apart.
  const QString line = QStringLiteral("离线识别图片中的文字");
  QImage picture(520, 90, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.setFont(ombrix::testkit::CjkFont(30));
    painter.setPen(Qt::black);
    painter.drawText(10, 55, line);
  }
  EXPECT_EQ(ReadThroughTheWindow(Save(picture, QStringLiteral("line.png"))), line);
}

}  // namespace
