// The neural text reader against Tesseract, measured in the same run:
//
//   neural_ocr_bench          every picture of the corpus (tests/ocr/neural_pictures.h):
//                             character accuracy of the neural reader, of our
//                             Tesseract engine and of the tesseract program;
//                             then a dense A4 page at 300 dpi (2480 x 3508,
//                             48 lines of Chinese prose): recognition time of
//                             the neural reader against `tesseract page.png -
//                             -l chi_sim+eng` on the same file, best of 3
//                             rounds each, side by side, as a ratio (goal at
//                             most 1.5), with the memory each needs. Exit
//                             status 1 when a goal is missed.
//   neural_ocr_bench --quick  three pictures and an A5 page, one round; never
//                             fails on speed or accuracy (a smoke run).
//
// Memory: the neural reader's is this process's peak resident size during
// the page less what it held before its first reading; the program's is its
// peak resident size (getrusage of the child).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "neural_pictures.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "text/text.h"

namespace {

using ombrix::testkit::CharacterAccuracy;
using ombrix::testkit::CorpusPicture;

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

QString Neural(const QImage& image, qint64* ms = nullptr) {
  std::vector<std::string> lines;
  std::string problem;
  QElapsedTimer clock;
  clock.start();
  if (!ombrix::ReadWithNeuralReader(image, {}, lines, problem)) {
    std::fprintf(stderr, "neural reader: %s\n", problem.c_str());
    return {};
  }
  if (ms != nullptr) *ms = clock.elapsed();
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + QLatin1Char('\n');
  return text;
}

QString OurTesseract(const QImage& image) {
  setenv("OcrEngine", "tesseract", 1);
  const std::string answer = ombrix::RecognizePicture(image, 0);
  unsetenv("OcrEngine");
  QString text;
  for (const std::string& line : ombrix::AnswerLines(answer)) {
    text += QString::fromStdString(ombrix::GbkToUtf8(line)) + QLatin1Char('\n');
  }
  return text;
}

// The tesseract program on the file: its text, wall time and peak memory.
QString Program(const QString& path, qint64* ms = nullptr, long* kilobytes = nullptr) {
  QElapsedTimer clock;
  std::fflush(nullptr);  // the child must not write out what this process buffered
  clock.start();
  const pid_t child = fork();
  if (child == 0) {
    const std::string file = path.toStdString();
    const std::string out = file + ".txt";
    std::freopen(out.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execlp("tesseract", "tesseract", file.c_str(), "-", "-l", "chi_sim+eng",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (ms != nullptr) *ms = clock.elapsed();
  if (kilobytes != nullptr) *kilobytes = usage.ru_maxrss;
  QFile file(path + QStringLiteral(".txt"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// A dense page at 300 dpi: the corpus prose run on line after line at
// 10.5 pt (44 px), 200 px margins, `lines` lines.
CorpusPicture RenderPage(const QString& folder, int width, int height, int lines) {
  const int perLine = (width - 400) / 44;
  QString prose;
  while (prose.size() < perLine * lines) prose += ombrix::testkit::CorpusProse().join(QString());
  QStringList page;
  for (int i = 0; i < lines; ++i) page << prose.mid(i * perLine, perLine);
  CorpusPicture picture{QStringLiteral("page"), QDir(folder).filePath(QStringLiteral("page.png")),
                        page.join(QString()), false};
  const bool made = ombrix::testkit::Magick(
      QStringList{QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                  QStringLiteral("xc:white"), QStringLiteral("-fill"), QStringLiteral("black")} +
      ombrix::testkit::TextArguments(page, 44, 200, 200, 1.5) +
      QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerInch"),
                  QStringLiteral("-density"), QStringLiteral("300"), picture.path});
  if (!made) picture.path.clear();
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  QTemporaryDir folder;
  std::vector<CorpusPicture> corpus = ombrix::testkit::RenderCorpus(folder.path());
  if (quick) {
    std::vector<CorpusPicture> few;
    for (const CorpusPicture& p : corpus) {
      if (p.name == QStringLiteral("lines-12px-dark-on-light") ||
          p.name == QStringLiteral("capture-window-edge") ||
          p.name == QStringLiteral("vertical-26px")) {
        few.push_back(p);
      }
    }
    corpus = few;
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no pictures made (ImageMagick, fonts-wqy-zenhei)\n");
    return 1;
  }
  bool met = true;
  std::printf("%-28s %8s %10s %10s\n", "picture", "neural", "Tesseract", "tesseract");
  std::printf("%-28s %8s %10s %10s\n", "", "", "(ours)", "(program)");
  double neuralLines = 0;
  int lineCount = 0;
  for (const CorpusPicture& p : corpus) {
    const QImage image(p.path);
    const double neural = CharacterAccuracy(Neural(image), p.truth);
    const double ours = CharacterAccuracy(OurTesseract(image), p.truth);
    const double program = CharacterAccuracy(Program(p.path), p.truth);
    std::printf("%-28s %8.3f %10.3f %10.3f\n", p.name.toUtf8().constData(), neural, ours, program);
    if (p.isLine) {
      neuralLines += neural;
      ++lineCount;
    } else if (p.name.startsWith(QStringLiteral("dense")) && neural < 0.98) {
      met = false;
    }
  }
  if (lineCount > 0) {
    std::printf("neural reader, mean on lines: %.4f (goal >= 0.99)\n", neuralLines / lineCount);
    if (neuralLines / lineCount < 0.99) met = false;
  }

  // The page: A4 (or A5 for a smoke run) at 300 dpi, side by side.
  const CorpusPicture page =
      quick ? RenderPage(folder.path(), 1748, 2480, 12) : RenderPage(folder.path(), 2480, 3508, 48);
  if (page.path.isEmpty()) {
    std::fprintf(stderr, "the page was not made\n");
    return 1;
  }
  const QImage image(page.path);
  const long before = CurrentKilobytes();
  const int rounds = quick ? 1 : 3;
  qint64 bestNeural = -1, bestProgram = -1;
  long programKb = 0;
  QString neuralText, programText;
  for (int round = 0; round < rounds; ++round) {
    qint64 ms = 0;
    long kb = 0;
    programText = Program(page.path, &ms, &kb);
    if (bestProgram < 0 || ms < bestProgram) bestProgram = ms;
    programKb = std::max(programKb, kb);
    neuralText = Neural(image, &ms);
    if (bestNeural < 0 || ms < bestNeural) bestNeural = ms;
  }
  const long neuralKb = PeakKilobytes() - before;
  const double ratio = static_cast<double>(bestNeural) / std::max<qint64>(1, bestProgram);
  std::printf("\n%s page %dx%d, %lld characters\n", quick ? "A5" : "A4", image.width(),
              image.height(), static_cast<long long>(page.truth.size()));
  std::printf("  neural reader     %6lld ms  accuracy %.3f  memory while reading %ld MB\n",
              static_cast<long long>(bestNeural), CharacterAccuracy(neuralText, page.truth),
              neuralKb / 1024);
  std::printf("  tesseract program %6lld ms  accuracy %.3f  peak memory %ld MB\n",
              static_cast<long long>(bestProgram), CharacterAccuracy(programText, page.truth),
              programKb / 1024);
  std::printf("  time ratio neural / program: %.2f (goal <= 1.5)\n", ratio);
  if (ratio > 1.5) met = false;
  if (quick) return 0;
  std::printf(met ? "all goals met\n" : "a goal was missed\n");
  return met ? 0 : 1;
}
