// The process runner, with small stand-in encoders: outcomes come from the
// real exit status, arguments arrive as separate words, a few run at a time.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "audio_files.h"
#include "wavmp3/encoder_batch.h"

namespace {

using ombrix::EncoderBatch;
using ombrix::LameMode;
using namespace ombrix::testkit;

class EncoderBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Path(const QString& name) const { return dir_.filePath(name); }
  // A stand-in encoder: a shell script whose last argument is the output.
  QString Script(const QString& name, const QString& body) {
    const QString path = Path(name);
    WriteFile(path, "#!/bin/sh\n" + body.toStdString() + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  QString Wav(const QString& name) {
    WriteFile(Path(name), SineWav(440, 0.05));
    return Path(name);
  }
  static std::string ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
  static bool WaitForIdle(EncoderBatch& batch, int ms = 20000) {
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
  const Case cases[] = {
      {Script(QStringLiteral("ok"), QStringLiteral("for a; do out=\"$a\"; done; : > \"$out\"")),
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
    EncoderBatch batch(1);
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    QSignalSpy idle(&batch, &EncoderBatch::Idle);
    batch.Add(c.encoder, input, LameMode::Encode);
    ASSERT_TRUE(WaitForIdle(batch)) << c.encoder.toStdString();
    ASSERT_EQ(finished.size(), 1) << c.encoder.toStdString();
    const QString line = finished[0][0].toString();
    EXPECT_EQ(finished[0][1].toBool(), c.succeeded) << line.toStdString();
    if (c.succeeded) {
      EXPECT_EQ(line, QStringLiteral("in put.wav ---- in put.MP3 文件转换成功!"));
    } else {
      EXPECT_TRUE(line.startsWith(QStringLiteral("in put.wav ---- in put.MP3 文件转换失败! (")))
          << line.toStdString();
      EXPECT_TRUE(line.contains(c.reason)) << line.toStdString();
    }
    EXPECT_EQ(idle.size(), 1);
  }
}

TEST_F(EncoderBatchTest, EachPathReachesTheEncoderAsOneArgument) {
  const QString log = Path(QStringLiteral("args.log"));
  const QString encoder =
      Script(QStringLiteral("record"),
             QStringLiteral("printf '%s\\0' \"$@\" > '") + log + QStringLiteral("'"));
  const QString names[] = {QStringLiteral("two  spaces.mp3"), QStringLiteral("say \"hi\" it's.mp3"),
                           QStringLiteral("-V0 $(touch pwned) `id`;.mp3")};
  for (const QString& name : names) {
    WriteFile(Path(name), "not checked when decoding");
    EncoderBatch batch;
    batch.Add(encoder, Path(name), LameMode::Decode);
    ASSERT_TRUE(WaitForIdle(batch));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> words = file.readAll().split('\0');
    const QStringList expected{QStringLiteral("--decode"), Path(name),
                               Path(name.chopped(4) + QStringLiteral(".wav"))};
    ASSERT_EQ(words.size(), expected.size() + 1) << name.toStdString();  // each word ends in \0
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(QString::fromUtf8(words[i]), expected[i]);
  }
  EXPECT_FALSE(QFile::exists(Path(QStringLiteral("pwned"))));
}

TEST_F(EncoderBatchTest, RunsAFewAtATimeWithoutBlockingAndFinishesAll) {
  // Each run logs "+" on start and "-" on end; the log shows how many overlapped.
  const QString log = Path(QStringLiteral("overlap.log"));
  const QString encoder = Script(
      QStringLiteral("slow"), QStringLiteral("echo + >> '%1'; sleep 0.4; echo - >> '%1'").arg(log));
  EncoderBatch batch(2);
  QSignalSpy finished(&batch, &EncoderBatch::Finished);
  QSignalSpy idle(&batch, &EncoderBatch::Idle);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < 5; ++i)
    batch.Add(encoder, Wav(QStringLiteral("%1.wav").arg(i)), LameMode::Encode);
  EXPECT_LT(clock.elapsed(), 1000) << "adding files must not wait for encoders";
  EXPECT_EQ(batch.Running(), 2);
  EXPECT_EQ(batch.Waiting(), 3);
  EXPECT_TRUE(finished.isEmpty());

  ASSERT_TRUE(WaitForIdle(batch));
  EXPECT_EQ(finished.size(), 5);
  EXPECT_EQ(idle.size(), 1);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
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
  const QString marker = Path(QStringLiteral("ran"));
  const QString encoder = Script(QStringLiteral("mark"), QStringLiteral("touch '%1'").arg(marker));
  WriteFile(Path(QStringLiteral("broken.wav")), std::string("RIFF\x20\0\0\0WAVEjunk", 16));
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
  for (const Case& c : cases) {
    EncoderBatch batch;
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    batch.Add(encoder, c.input, LameMode::Encode);
    ASSERT_TRUE(WaitForIdle(batch));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_TRUE(finished[0][0].toString().contains(c.reason))
        << finished[0][0].toString().toStdString();
  }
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
      ASSERT_TRUE(QFile::link(behind, output));
    } else {
      WriteFile(output, "the user's file");
    }
    EncoderBatch batch;
    QSignalSpy finished(&batch, &EncoderBatch::Finished);
    batch.Add(encoder, input, LameMode::Encode, c.existing);
    ASSERT_TRUE(WaitForIdle(batch)) << c.what;
    ASSERT_EQ(finished.size(), 1) << c.what;
    EXPECT_EQ(QFile::exists(marker), c.runs) << c.what;
    if (c.runs) {
      EXPECT_EQ(finished[0][0].toString(), QStringLiteral("song.wav ---- song.MP3 文件转换成功!"));
      EXPECT_EQ(ReadAll(output), "new");
      continue;
    }
    EXPECT_EQ(finished[0][0].toString(),
              QStringLiteral("song.wav ---- song.MP3 文件已存在, 未转换"));
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_EQ(QFile::exists(behind), false) << c.what;
    if (!c.link) {
      EXPECT_EQ(ReadAll(output), "the user's file");
    }
  }
}

TEST_F(EncoderBatchTest, DestroyingTheBatchEndsItsEncoders) {
  const QString pidFile = Path(QStringLiteral("pid"));
  const QString encoder =
      Script(QStringLiteral("hang"),
             QStringLiteral("echo $$ > '%1.tmp'; mv '%1.tmp' '%1'; exec sleep 60").arg(pidFile));
  qint64 pid = 0;
  {
    EncoderBatch batch;
    batch.Add(encoder, Wav(QStringLiteral("long.wav")), LameMode::Encode);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 10000));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    pid = file.readAll().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), 0), 0) << "the encoder is running";
  }
  EXPECT_EQ(::kill(pid_t(pid), 0), -1) << "the encoder outlived its batch";
}

}  // namespace
