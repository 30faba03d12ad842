// wavmp3's batch (one lame process per file, a few at a time) against
// `ls *.wav | xargs -P<cores> -I{} lame {} {}.mp3` on the same files, in the
// same run; and the batch's peak memory for a short and a long list.
// Usage: wavmp3_bench [--quick]
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "wavmp3/encoder_batch.h"

namespace {

using Clock = std::chrono::steady_clock;

void PutLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A 44.1 kHz mono 16-bit PCM WAV of a sine tone.
void WriteToneWav(const QString& path, double seconds, double frequency) {
  const uint32_t rate = 44100;
  const uint32_t frames = static_cast<uint32_t>(seconds * rate);
  std::string wav = "RIFF";
  PutLe(wav, 36 + frames * 2, 4);
  wav += "WAVEfmt ";
  PutLe(wav, 16, 4);
  PutLe(wav, 1, 2);
  PutLe(wav, 1, 2);
  PutLe(wav, rate, 4);
  PutLe(wav, rate * 2, 4);
  PutLe(wav, 2, 2);
  PutLe(wav, 16, 2);
  wav += "data";
  PutLe(wav, frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i)
    PutLe(wav,
          static_cast<uint16_t>(
              static_cast<int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate))),
          2);
  std::ofstream(path.toStdString(), std::ios::binary) << wav;
}

long PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Runs the batch over every WAV in `dir`; wall seconds, or -1 when a file failed.
double RunBatch(const QString& lame, const QDir& dir) {
  ombrix::EncoderBatch batch;
  bool failed = false;
  QObject::connect(&batch, &ombrix::EncoderBatch::Finished, &batch,
                   [&failed](const QString&, ombrix::EncoderBatch::Outcome outcome) {
                     failed = failed || outcome != ombrix::EncoderBatch::Outcome::Converted;
                   });
  QEventLoop loop;
  QObject::connect(&batch, &ombrix::EncoderBatch::Idle, &loop, &QEventLoop::quit);
  const auto start = Clock::now();
  for (const QString& name : dir.entryList({QStringLiteral("*.wav")}, QDir::Files))
    batch.Add(lame, dir.absoluteFilePath(name), ombrix::LameMode::Encode);
  loop.exec();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return failed ? -1 : seconds;
}

double RunXargs(const QDir& dir) {
  const std::string cmd = "cd '" + dir.absolutePath().toStdString() + "' && ls *.wav | xargs -P" +
                          std::to_string(QThread::idealThreadCount()) +
                          " -I{} lame --quiet {} {}.mp3";
  const auto start = Clock::now();
  const int status = std::system(cmd.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";
  const int files = quick ? 4 : 16;
  const double seconds = quick ? 3.0 : 60.0;
  const int rounds = quick ? 1 : 3;
  const QString lame = QStringLiteral("/usr/bin/lame");
  if (!QFile::exists(lame)) {
    std::fprintf(stderr, "wavmp3_bench: lame is not installed\n");
    return 2;
  }
  QTemporaryDir tmp;
  QDir dir(tmp.path());
  for (int i = 0; i < files; ++i)
    WriteToneWav(dir.filePath(QStringLiteral("tone %1.wav").arg(i)), seconds, 220.0 + 20 * i);

  double best[2] = {1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {  // alternate which goes first
      const bool batchTurn = (round + side) % 2 == 0;
      const double t = batchTurn ? RunBatch(lame, dir) : RunXargs(dir);
      if (t < 0) {
        std::fprintf(stderr, "wavmp3_bench: a conversion failed (%s)\n",
                     batchTurn ? "batch" : "xargs");
        return 1;
      }
      best[batchTurn ? 0 : 1] = std::min(best[batchTurn ? 0 : 1], t);
    }
  }
  std::printf(
      "%d WAVs of %.0f s: wavmp3 batch %.2f s, xargs -P%d lame %.2f s, ratio %.2f (target <= "
      "1.1)%s\n",
      files, seconds, best[0], QThread::idealThreadCount(), best[1], best[0] / best[1],
      quick ? " [quick run: not judged]" : "");

  // Memory: the batch queues files instead of starting them all, so its own
  // peak does not grow with the list. 400 tiny files against the list above.
  const long before = PeakRssKb();
  QTemporaryDir many;
  QDir manyDir(many.path());
  const int count = quick ? 40 : 400;
  for (int i = 0; i < count; ++i)
    WriteToneWav(manyDir.filePath(QStringLiteral("short %1.wav").arg(i)), 0.05, 440);
  if (RunBatch(lame, manyDir) < 0) {
    std::fprintf(stderr, "wavmp3_bench: a short conversion failed\n");
    return 1;
  }
  const long after = PeakRssKb();
  std::printf(
      "peak memory: %ld KiB after the timed runs, %ld KiB after a list of %d files (growth %ld "
      "KiB)\n",
      before, after, count, after - before);
  if (!quick && best[0] / best[1] > 1.1) return 1;
  return 0;
}
