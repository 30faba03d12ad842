// The process runner, with small stand-in encoders: outcomes come from the
// real exit status, arguments arrive as separate words, a few run at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <set>

#include "audio_files.h"
#include "kill_moments.h"
#include "read_only_folder.h"
#include "wavmp3/encoder_batch.h"

namespace {

using ombrix::EncoderBatch;
using ombrix::LameMode;
using Outcome = EncoderBatch::Outcome;

// Finished carries the report line first and the outcome second, which is why tests read
// finished[n][0] as text.
Outcome OutcomeOf(const QList<QVariant>& finished) { return finished[1].value<Outcome>(); }
using namespace ombrix::testkit;

// Each test gets its own temporary directory, so scripts, inputs, outputs and part files never
// meet those of another test.
class EncoderBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString& name) const { return dir_.filePath(name); }
  // A stand-in encoder: a shell script whose last argument is the output.
  QString Script(const QString& name, const QString& body) {
    const QString path = Path(name);
    WriteFile(path, "#!/bin/sh\n" + body.toStdString() + "\n");
    // Only the owner may read, write and execute, which is enough for the batch to start the
    // script directly by its path.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QString Wav(const QString& name) {
    // A 0.05 s, 440 Hz tone: small enough to write for every case yet a WAV that the batch's input
    // checks accept.
    WriteFile(Path(name), SineWav(440, 0.05));
    return Path(name);
  }
  static std::string ReadAll(const QString& path) {
    QFile file(path);
    // A missing file reads as an empty string, so a removed output never equals any expected
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  static bool WaitForIdle(EncoderBatch& batch, int ms = 20000) {
    // qWaitFor keeps the event loop running, which the batch needs to start processes and report
    // them; 20 seconds is the default limit.
    return QTest::qWaitFor([&] { return !batch.Busy(); }, ms);
  }

  QTemporaryDir dir_;
};

TEST_F(EncoderBatchTest, ReportsTheRealOutcomeOfEachProcess) {
  const QString input = Wav(QStringLiteral("in put.wav"));
  struct Case {
    QString encoder;
    bool succeeded;
    QString reason;
  };
  // Five ways a run can end: the "ok" script keeps the last argument in $out, the output path, and
  // writes there; /bin/false exits 1; exit 3 gives a different code; killing itself gives an
  // abnormal end; a missing program cannot be started.
  const Case cases[] = {
      {Script(QStringLiteral("ok"),
              QStringLiteral("for a; do out=\"$a\"; done; printf x > \"$out\"")),
       true,
       {}},
      {QStringLiteral("/bin/false"), false, QStringLiteral("编码器退出码 1")},
      {Script(QStringLiteral("exit3"), QStringLiteral("exit 3")), false,
       QStringLiteral("编码器退出码 3")},
      {Script(QStringLiteral("crash"), QStringLiteral("kill -KILL $$")), false,
       QStringLiteral("编码器异常终止")},
      {Path(QStringLiteral("no-such-encoder")), false, QStringLiteral("无法启动编码器")},
  };
  for (const Case& c : cases) {
    QFile::remove(Path(QStringLiteral("in put.MP3")));  // made by "ok"; would be kept
    // One slot per case, so each case runs alone and its single Finished signal is unambiguous.
    EncoderBatch batch(1);
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    QSignalSpy idle(&batch, &EncoderBatch::Idle);
    batch.Add(c.encoder, input, LameMode::Encode);
    ASSERT_TRUE(WaitForIdle(batch)) << c.encoder.toStdString();
    ASSERT_EQ(finished.size(), 1) << c.encoder.toStdString();
    const QString line = finished[0][0].toString();
    EXPECT_EQ(OutcomeOf(finished[0]), c.succeeded ? Outcome::Converted : Outcome::Failed)
        << line.toStdString();
    if (c.succeeded) {
      // The report names the input and the output the batch derives from it, with the .MP3
      // extension.
      EXPECT_EQ(line, QStringLiteral("in put.wav ---- in put.MP3 文件转换成功!"));
    } else {
      EXPECT_TRUE(line.startsWith(QStringLiteral("in put.wav ---- in put.MP3 文件转换失败! (")))
          << line.toStdString();
      EXPECT_TRUE(line.contains(c.reason)) << line.toStdString();
    }
    // Idle fires once, after the only file finishes, not once per signal.
    EXPECT_EQ(idle.size(), 1);
  }
}

TEST_F(EncoderBatchTest, EachPathReachesTheEncoderAsOneArgument) {
  const QString log = Path(QStringLiteral("args.log"));
  // The script writes each argument it receives followed by a NUL, so the log shows exactly where
  // one argument ends.
  const QString encoder =
      Script(QStringLiteral("record"),
             QStringLiteral("printf '%s\\0' \"$@\" > '") + log + QStringLiteral("'"));
  // Doubled spaces, both kinds of quote and shell substitution syntax would split or run if the
  // arguments passed through a shell; the check after the loop looks for the file a substitution
  // would create.
  const QString names[] = {QStringLiteral("two  spaces.mp3"), QStringLiteral("say \"hi\" it's.mp3"),
                           QStringLiteral("-V0 $(touch pwned) `id`;.mp3")};
  for (const QString& name : names) {
    // The input only needs to exist; decoding does not inspect its contents.
    WriteFile(Path(name), "not checked when decoding");
    EncoderBatch batch;
    batch.Add(encoder, Path(name), LameMode::Decode);
    ASSERT_TRUE(WaitForIdle(batch));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Three arguments each ending in NUL split into four pieces, the last one empty.
    const QList<QByteArray> words = file.readAll().split('\0');
    ASSERT_EQ(words.size(), 4) << name.toStdString();  // each word ends in \0
    EXPECT_EQ(QString::fromUtf8(words[0]), QStringLiteral("--decode"));
    EXPECT_EQ(QString::fromUtf8(words[1]), Path(name));
    // The encoder writes beside the output, into a part file of that output's.
    const QFileInfo written(QString::fromUtf8(words[2]));
    EXPECT_EQ(written.absolutePath(), dir_.path());
    // chopped(4) drops ".mp3", so the part file must belong to the .wav output that decoding would
    // make.
    EXPECT_TRUE(ombrix::IsPartFileOf(written.fileName(), name.chopped(4) + QStringLiteral(".wav")))
        << written.fileName().toStdString();
  }
  EXPECT_FALSE(QFile::exists(Path(QStringLiteral("pwned"))));
}

TEST_F(EncoderBatchTest, RunsAFewAtATimeWithoutBlockingAndFinishesAll) {
  // Each run logs "+" on start and "-" on end; the log shows how many overlapped.
  const QString log = Path(QStringLiteral("overlap.log"));
  const QString encoder = Script(
      QStringLiteral("slow"), QStringLiteral("echo + >> '%1'; sleep 0.4; echo - >> '%1'").arg(log));
  // Two slots for five files: two start at once and three queue.
  EncoderBatch batch(2);
  QSignalSpy finished(&batch, &EncoderBatch::Finished);
  QSignalSpy idle(&batch, &EncoderBatch::Idle);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 5; ++i)
    batch.Add(encoder, Wav(QStringLiteral("%1.wav").arg(i)), LameMode::Encode);
  // Add only queues or starts a process and returns, so five Adds take far less than one 0.4 s
  // run.
  EXPECT_LT(clock.elapsed(), 1000) << "adding files must not wait for encoders";
  EXPECT_EQ(batch.Running(), 2);
  EXPECT_EQ(batch.Waiting(), 3);
  EXPECT_TRUE(finished.isEmpty());

  ASSERT_TRUE(WaitForIdle(batch));
  EXPECT_EQ(finished.size(), 5);
  EXPECT_EQ(idle.size(), 1);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // now rises on each start and falls on each end, and most records its peak, so a peak of 2 shows
  // two runs overlapping and never three.
  int now = 0, most = 0, starts = 0;
  for (const QByteArray& mark : file.readAll().split('\n')) {
    if (mark == "+") ++now, ++starts;
    if (mark == "-") --now;
    most = std::max(most, now);
  }
  EXPECT_EQ(starts, 5);
  EXPECT_EQ(most, 2);
}

TEST_F(EncoderBatchTest, InputsLameWouldMisreadNeverReachIt) {
  // The script only touches the marker, so the marker existing means some input reached an
  // encoder.
  const QString marker = Path(QStringLiteral("ran"));
  const QString encoder = Script(QStringLiteral("mark"), QStringLiteral("touch '%1'").arg(marker));
  // Sixteen bytes that start with RIFF and WAVE but hold no valid chunk after them.
  WriteFile(Path(QStringLiteral("broken.wav")), std::string("RIFF\x20\0\0\0WAVEjunk", 16));
  // Encoding same.MP3 derives an output of the same name, which the expected reason reports as
  // output equal to input.
  WriteFile(Path(QStringLiteral("same.MP3")), "whatever");
  struct Case {
    QString input;
    QString reason;
  };
  const Case cases[] = {
      {Path(QStringLiteral("broken.wav")), QStringLiteral("不是有效的 WAV 文件")},
      {Path(QStringLiteral("absent.wav")), QStringLiteral("无法读取输入文件")},
      {Path(QStringLiteral("same.MP3")), QStringLiteral("输出文件与输入文件相同")},
  };
  // A fresh batch per case keeps each Finished signal tied to one input.
  for (const Case& c : cases) {
    EncoderBatch batch;
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    batch.Add(encoder, c.input, LameMode::Encode);
    ASSERT_TRUE(WaitForIdle(batch));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(OutcomeOf(finished[0]), Outcome::Failed);
    EXPECT_TRUE(finished[0][0].toString().contains(c.reason))
        << finished[0][0].toString().toStdString();
  }
  // Checked once after all cases: none of the three rejected inputs started the script.
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(EncoderBatchTest, KeepsOutputsThatAreThereUnlessToldToReplaceThem) {
  const QString marker = Path(QStringLiteral("ran"));
  const QString encoder = Script(
      QStringLiteral("writer"),
      QStringLiteral("touch '%1'; for a; do out=\"$a\"; done; printf new > \"$out\"").arg(marker));
  struct Case {
    const char* what;
    ombrix::ExistingOutput existing;
    // With link set, the output name is a dangling symbolic link, so only the name exists.
    bool link;  // the output name is a link to a file not made yet
    bool runs;
  };
  const Case cases[] = {
      {"a file, kept", ombrix::ExistingOutput::Keep, false, false},
      {"a link, kept", ombrix::ExistingOutput::Keep, true, false},
      {"a file, replaced", ombrix::ExistingOutput::Replace, false, true},
  };
  const QString input = Wav(QStringLiteral("song.wav"));
  const QString output = Path(QStringLiteral("song.MP3"));
  const QString behind = Path(QStringLiteral("behind the link"));
  for (const Case& c : cases) {
    QFile::remove(marker);
    QFile::remove(output);
    QFile::remove(behind);
    if (c.link) {
      // QFile::link's first argument is the target, so song.MP3 points at a file that does not
      // exist.
      ASSERT_TRUE(QFile::link(behind, output));
    } else {
      WriteFile(output, "the user's file");
    }
    EncoderBatch batch;
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    batch.Add(encoder, input, LameMode::Encode, c.existing);
    ASSERT_TRUE(WaitForIdle(batch)) << c.what;
    ASSERT_EQ(finished.size(), 1) << c.what;
    // The marker shows whether the encoder started; with Keep it must not start for a file or a
    // link.
    EXPECT_EQ(QFile::exists(marker), c.runs) << c.what;
    if (c.runs) {
      EXPECT_EQ(finished[0][0].toString(), QStringLiteral("song.wav ---- song.MP3 文件转换成功!"));
      EXPECT_EQ(ReadAll(output), "new");
      continue;
    }
    EXPECT_EQ(finished[0][0].toString(),
              QStringLiteral("song.wav ---- song.MP3 文件已存在, 未转换"));
    EXPECT_EQ(OutcomeOf(finished[0]), Outcome::Skipped);
    // The skip must not create the file behind the link either.
    EXPECT_EQ(QFile::exists(behind), false) << c.what;
    if (!c.link) {
      EXPECT_EQ(ReadAll(output), "the user's file");
    }
  }
}

// Whenever a conversion stops, the output is the old file or the new one:
// here the batch goes while its encoder has written half of the new file.
TEST_F(EncoderBatchTest, DestroyingTheBatchEndsItsEncodersAndKeepsTheOldFile) {
  const QString pidFile = Path(QStringLiteral("pid"));
  // The script writes "half" to its output, publishes its PID through a rename so the test never
  // reads a half-written number, then execs sleep so that PID is the process still running.
  const QString encoder = Script(
      QStringLiteral("hang"), QStringLiteral("for a; do out=\"$a\"; done; printf half > \"$out\"\n"
                                             "echo $$ > '%1.tmp'; mv '%1.tmp' '%1'; exec sleep 60")
                                  .arg(pidFile));
  WriteFile(Path(QStringLiteral("long.MP3")), "the old file");
  qint64 pid = 0;
  {
    EncoderBatch batch;
    batch.Add(encoder, Wav(QStringLiteral("long.wav")), LameMode::Encode,
              ombrix::ExistingOutput::Replace);
    // The PID file appears only after "half" has been written, so the encoder is mid-file when the
    // checks below run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 10000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    pid = file.readAll().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only tests that the process exists.
    ASSERT_EQ(::kill(pid_t(pid), 0), 0) << "the encoder is running";
    // The old file is untouched while the encoder writes, so the encoder's output path is not the
    // final name.
    EXPECT_EQ(ReadAll(Path(QStringLiteral("long.MP3"))), "the old file");
  }
  // The batch is destroyed at the end of the block above; the process must be gone by then.
  EXPECT_EQ(::kill(pid_t(pid), 0), -1) << "the encoder outlived its batch";
  EXPECT_EQ(ReadAll(Path(QStringLiteral("long.MP3"))), "the old file");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
            QStringList())
      << "no part file is left behind";
}

// An unreadable file hashes to an empty array, which differs from any real digest.
QByteArray Md5(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// "全部覆盖" with an encoder that fails halfway: the old output stays whole,
// and the line says why in the user's words.
TEST_F(EncoderBatchTest, AFailedFileLeavesTheOldOutputWholeAndSaysWhy) {
  // lame's own ways of failing, each after writing part of its output.
  const QString exits = Script(
      QStringLiteral("exits"),
      QStringLiteral("for a; do out=\"$a\"; done; head -c 3000 /dev/zero > \"$out\"; exit 255"));
  const QString dies =
      Script(QStringLiteral("dies"),
             QStringLiteral(
                 "for a; do out=\"$a\"; done; head -c 3000 /dev/zero > \"$out\"; kill -KILL $$"));
  // The decoder, out of room, stops early and exits 0: its WAV keeps the
  // sizes it starts with.
  const QString shortWav = Script(
      QStringLiteral("short-wav"),
      QStringLiteral("for a; do out=\"$a\"; done\n"
                     "printf 'RIFF\\043\\000\\000\\200WAVEfmt \\020\\000\\000\\000' > \"$out\"\n"
                     "head -c 3000 /dev/zero >> \"$out\""));
  struct Case {
    const char* what;
    QString encoder;
    LameMode mode;
    qint64 room;  // what the disk has left afterwards
    QString reason;
  };
  // 2^40 bytes of room keeps the disk-full reasons out of the cases that do not want them.
  constexpr qint64 kPlenty = qint64(1) << 40;
  // The same failing script gives different reasons depending on the probed room: its exit code
  // with plenty, disk full with none.
  const Case cases[] = {
      {"encoder fails", exits, LameMode::Encode, kPlenty, QStringLiteral("编码器退出码 255")},
      {"encoder fails, disk full", exits, LameMode::Encode, 0, QStringLiteral("磁盘已满")},
      {"encoder killed", dies, LameMode::Encode, kPlenty, QStringLiteral("编码器异常终止")},
      {"decoder stops short, disk full", shortWav, LameMode::Decode, 4096,
       QStringLiteral("磁盘已满")},
      {"decoder stops short", shortWav, LameMode::Decode, kPlenty,
       QStringLiteral("输出文件不完整")},
  };
  for (const Case& c : cases) {
    const bool decode = c.mode == LameMode::Decode;
    const QString input =
        decode ? Path(QStringLiteral("song.mp3")) : Wav(QStringLiteral("song.wav"));
    if (decode) WriteFile(input, "not read by the stand-in");
    // OutputPath is the batch's own naming, so the test replaces the file the batch will target.
    const QString output = ombrix::OutputPath(input, c.mode);
    // 5000 bytes of 'o' differ from anything a script writes, so any change shows in the digest.
    WriteFile(output, std::string(5000, 'o'));
    ::chmod(QFile::encodeName(output).constData(), 0640);
    const QByteArray before = Md5(output);
    EncoderBatch batch;
    QString asked;
    // The probe stands in for the real free-space check; recording the folder lets the test
    // require that the output's folder is the one asked about.
    batch.SetFreeSpaceProbe([&](const QString& folder) {
      asked = folder;
      return c.room;
    });
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    batch.Add(c.encoder, input, c.mode, ombrix::ExistingOutput::Replace);
    ASSERT_TRUE(WaitForIdle(batch)) << c.what;
    ASSERT_EQ(finished.size(), 1) << c.what;
    EXPECT_EQ(OutcomeOf(finished[0]), Outcome::Failed) << c.what;
    const QString name = QFileInfo(input).fileName();
    EXPECT_EQ(finished[0][0].toString(),
              ombrix::FailureLine(name, QFileInfo(output).fileName(), c.reason))
        << c.what;
    // The probe must be asked about the folder that holds the output.
    EXPECT_EQ(asked, dir_.path()) << c.what;
    EXPECT_EQ(Md5(output), before) << c.what << ": the old file was touched";
    EXPECT_EQ(
        QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
        QStringList())
        << c.what;
  }
}

TEST_F(EncoderBatchTest, AReplacedOutputIsWholeAndKeepsItsPermissions) {
  const QString encoder =
      Script(QStringLiteral("writer"),
             QStringLiteral("for a; do out=\"$a\"; done; printf 'the new file' > \"$out\""));
  const QString input = Wav(QStringLiteral("song.wav"));
  const QString output = Path(QStringLiteral("song.MP3"));
  WriteFile(output, "the old file");
  ASSERT_EQ(::chmod(QFile::encodeName(output).constData(), 0640), 0);
  EncoderBatch batch;
  QSignalSpy finished(&batch, &EncoderBatch::Finished);
  batch.Add(encoder, input, LameMode::Encode, ombrix::ExistingOutput::Replace);
  ASSERT_TRUE(WaitForIdle(batch));
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(OutcomeOf(finished[0]), Outcome::Converted);
  EXPECT_EQ(ReadAll(output), "the new file");
  // Zero-initialised so a failed stat leaves no indeterminate fields for the assertion message.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(output).constData(), &info), 0);
  // Masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the file type.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")),
            QStringList());
}

TEST_F(EncoderBatchTest, AReadOnlyFolderIsNamedAndItsFileStays) {
  const QString marker = Path(QStringLiteral("ran"));
  const QString encoder = Script(
      QStringLiteral("writer"),
      QStringLiteral("touch '%1'; for a; do out=\"$a\"; done; printf new > \"$out\"").arg(marker));
  const QString folder = Path(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Whoever the test runs as reaches the folder; only the folder itself is locked.
  QFile::setPermissions(dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeOther |
                                         QFile::ReadOther | QFile::ExeGroup | QFile::ReadGroup);
  const QString input = folder + QStringLiteral("/song.wav");
  const QString output = folder + QStringLiteral("/song.MP3");
  WriteFile(input, SineWav(440, 0.05));
  WriteFile(output, "the old file");
  EncoderBatch batch;
  QSignalSpy finished(&batch, &EncoderBatch::Finished);
  {
    // The folder is locked only while this block runs, which covers both Add and the wait for the
    // batch to finish.
    ombrix::testkit::ReadOnlyFolder locked(QFile::encodeName(folder).toStdString());
    batch.Add(encoder, input, LameMode::Encode, ombrix::ExistingOutput::Replace);
    ASSERT_TRUE(WaitForIdle(batch));
  }
  ASSERT_EQ(finished.size(), 1);
  // The line names the folder as read-only rather than reporting an encoder error.
  EXPECT_EQ(finished[0][0].toString(),
            ombrix::FailureLine(QStringLiteral("song.wav"), QStringLiteral("song.MP3"),
                                QStringLiteral("文件夹只读")));
  EXPECT_EQ(ReadAll(output), "the old file");
  EXPECT_FALSE(QFile::exists(marker)) << "no encoder is started for a file it cannot write";
}

// Part files that no running conversion holds are what a stopped run left:
// the next run for that output removes them, and nothing else.
TEST_F(EncoderBatchTest, RemovesPartFilesLeftByAStoppedRun) {
  const QString encoder =
      Script(QStringLiteral("writer"),
             QStringLiteral("for a; do out=\"$a\"; done; printf new > \"$out\""));
  const QString input = Wav(QStringLiteral("song.wav"));
  // Two part names for song.MP3, one for another output, and a dotted name that only looks like a
  // part file; each is written below with the same content.
  const QString stale =
      Path(ombrix::PartFilePrefix(QStringLiteral("song.MP3")) + QStringLiteral("abc123.part"));
  const QString held =
      Path(ombrix::PartFilePrefix(QStringLiteral("song.MP3")) + QStringLiteral("def456.part"));
  const QString otherOutput =
      Path(ombrix::PartFilePrefix(QStringLiteral("other.MP3")) + QStringLiteral("abc123.part"));
  const QString lookalike = Path(QStringLiteral(".song.MP3.wavmp3-notes.txt"));
  for (const QString& path : {stale, held, otherOutput, lookalike}) WriteFile(path, "part");
  // Another conversion of that output, still under way, holds its part file.
  const int fd = ::open(QFile::encodeName(held).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes the lock fail at once instead of waiting if the file were already locked.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EncoderBatch batch;
  batch.Add(encoder, input, LameMode::Encode);
  ASSERT_TRUE(WaitForIdle(batch));
  ::close(fd);
  EXPECT_EQ(ReadAll(Path(QStringLiteral("song.MP3"))), "new");
  // Only the unlocked part file of the same output is removed; the loop below checks the other
  // three survive.
  EXPECT_FALSE(QFile::exists(stale));
  for (const QString& path : {held, otherOutput, lookalike})
    EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

// The writer of the kill test below (run by it, never by the suite):
// encodes its file with the real lame again and again, replacing the output,
// until it is killed with its encoder.
TEST(Wavmp3Kill, DISABLED_EncodesAgainAndAgain) {
  // The test is disabled in normal runs, and even when run it does nothing unless it was started
  // as the writer.
  if (!IsKilledWriter()) return;
  const QString input = QString::fromLocal8Bit(std::getenv("OMBRIX_KILL_TARGET"));
  // The real installed encoder, not a script, since the kill test checks what lame leaves behind.
  const ombrix::EncoderLookup lame = ombrix::FindInstalledEncoder();
  ASSERT_FALSE(lame.program.isEmpty());
  EncoderBatch batch(1);
  // Called once, after the batch exists and before the first encoding is added.
  WriterStarted();
  // Up to 100 encodings, each replacing the output, so the writer is still encoding whenever it is
  // killed.
  for (int i = 0; i < 100; ++i) {
    batch.Add(lame.program, input, LameMode::Encode, ombrix::ExistingOutput::Replace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !batch.Busy(); }, 30000));
  }
}

// wavmp3 and lame killed together at any moment leave the old MP3 or the new
// one, whole; what they left beside it is a part file of ours, which the next
// run for that output removes.
TEST_F(EncoderBatchTest, AnEncodingKilledAtAnyMomentLeavesAWholeFile) {
  const ombrix::EncoderLookup lame = ombrix::FindInstalledEncoder();
  ASSERT_FALSE(lame.program.isEmpty()) << lame.problem.toStdString();
  const QString input = Path(QStringLiteral("song.wav"));
  WriteFile(input, SineWav(440, 2.0));
  const QString output = Path(QStringLiteral("song.MP3"));
  // What an encoding writes, made here whole.
  {
    // A full run made here gives the exact bytes a finished encoding writes, to compare against
    // later.
    EncoderBatch batch(1);
    batch.Add(lame.program, input, LameMode::Encode);
    ASSERT_TRUE(WaitForIdle(batch));
  }
  const std::string fresh = ReadAll(output);
  ASSERT_FALSE(fresh.empty());
  // The old file is replaced by a short string that no encoding writes, so old and new are told
  // apart.
  const std::string old = "the old MP3";
  WriteFile(output, old);
  const auto names = [&] {
    return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  };
  // The seed appears in every failure message, so the kill moments can be drawn again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("moments drawn from seed " + std::to_string(seed));
  int killed = 0;
  for (const auto at : RandomMoments(8, std::chrono::milliseconds(250), seed)) {
    // KillWriterAfter starts the disabled writer test with the input in its environment and kills
    // it at the moment; each return value is added to the count checked after the loop.
    killed += KillWriterAfter("Wavmp3Kill.DISABLED_EncodesAgainAndAgain",
                              {"OMBRIX_KILL_TARGET=" + input.toStdString()}, at);
    const std::string now = ReadAll(output);
    // Whatever moment the kill hits, the output must be exactly the old bytes or exactly the new
    // ones.
    EXPECT_TRUE(now == old || now == fresh)
        << "killed " << at.count() << " µs into its encodings: a file of " << now.size()
        << " bytes";
    // Besides the input and the output, only part files of song.MP3 may be left behind.
    for (const QString& name : names()) {
      EXPECT_TRUE(name == QStringLiteral("song.wav") || name == QStringLiteral("song.MP3") ||
                  ombrix::IsPartFileOf(name, QStringLiteral("song.MP3")))
          << name.toStdString();
    }
  }
  EXPECT_EQ(killed, 8) << "every writer was still encoding when it was killed";
  EncoderBatch batch(1);
  // One more full run replaces the output and removes the part files the killed runs left.
  batch.Add(lame.program, input, LameMode::Encode, ombrix::ExistingOutput::Replace);
  ASSERT_TRUE(WaitForIdle(batch));
  EXPECT_EQ(ReadAll(output), fresh);
  // The directory must end with only the two files, listed in name order.
  EXPECT_EQ(names(), (QStringList{QStringLiteral("song.MP3"), QStringLiteral("song.wav")}));
}

}  // namespace
