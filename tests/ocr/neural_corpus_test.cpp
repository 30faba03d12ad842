// How well the neural reader reads pictures of known text (rendered here by
// ImageMagick, see neural_pictures.h): character accuracy with blanks and
// line ends left out, in reading order. Goals: a mean of 0.99 on the
// pictures of lines, 0.98 on the dense page, and every page read in order.
// The figures it prints are in BENCHMARKS.md ("Neural text reader").
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

#include "neural_pictures.h"
#include "ocr/local_engine.h"

namespace {

using ombrix::testkit::CharacterAccuracy;
using ombrix::testkit::CorpusPicture;

TEST(NeuralCorpus, ReadsLinesPagesColumnsAndVerticalText) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::vector<CorpusPicture> pictures = ombrix::testkit::RenderCorpus(folder.path());
  ASSERT_EQ(pictures.size(), 15u) << "ImageMagick made only some pictures";

  double linesSum = 0;
  int linesCount = 0;
  for (const CorpusPicture& picture : pictures) {
    const QImage image(picture.path);
    ASSERT_FALSE(image.isNull()) << picture.name.toStdString();
    std::vector<std::string> lines;
    std::string problem;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ombrix::ReadWithNeuralReader(image, {}, lines, problem)) << problem;
    const qint64 ms = clock.elapsed();
    QString read;
    for (const std::string& line : lines) read += QString::fromStdString(line) + QLatin1Char('\n');
    const double accuracy = CharacterAccuracy(read, picture.truth);
    std::printf("%-28s %5.3f  %5lld ms  %zu lines\n", picture.name.toUtf8().constData(), accuracy,
                static_cast<long long>(ms), lines.size());
    if (picture.isLine) {
      linesSum += accuracy;
      ++linesCount;
    } else {
      // Pages: each read whole and in order.
      const double least = picture.name.startsWith(QStringLiteral("dense")) ? 0.98 : 0.97;
      EXPECT_GE(accuracy, least) << picture.name.toStdString() << ":\n" << read.toStdString();
    }
    if (accuracy < 0.97) std::printf("  read: %s\n", read.toUtf8().constData());
  }
  ASSERT_GT(linesCount, 0);
  const double mean = linesSum / linesCount;
  std::printf("mean on lines: %.4f over %d pictures\n", mean, linesCount);
  EXPECT_GE(mean, 0.99);
}

}  // namespace
