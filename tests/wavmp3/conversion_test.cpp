// The rules that need no window: names, argument lists, where the encoder is,
// which inputs LAME can really read, the memo lines and the link check.
#include "wavmp3/conversion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "audio_files.h"

namespace {

using ombrix::LameMode;
using namespace ombrix::testkit;

// Encode always ends the name in upper-case ".MP3" and Decode in lower-case ".wav", whatever the
// case of the input's own suffix. Only the part after the last dot is replaced, so "live.2024.wav"
// keeps "live.2024". A name that is nothing but ".wav" counts as having no extension, like "take",
// so the new suffix is appended to it.
TEST(OutputNameTest, ReplacesTheExtensionByTheDirectionsOwn) {
  struct Case {
    const char* input;
    LameMode mode;
    const char* output;
  };
  const Case cases[] = {
      {"song.wav", LameMode::Encode, "song.MP3"},
      {"song.mp3", LameMode::Decode, "song.wav"},
      {"SONG.WAV", LameMode::Encode, "SONG.MP3"},
      {"live.2024.wav", LameMode::Encode, "live.2024.MP3"},
      {"say \"hi\" it's.MP3", LameMode::Decode, "say \"hi\" it's.wav"},
      {"歌 曲.wav", LameMode::Encode, "歌 曲.MP3"},
      // No extension to replace: nothing of the name is lost.
      {"take", LameMode::Encode, "take.MP3"},
      {".wav", LameMode::Encode, ".wav.MP3"},
  };
  // Each case is converted from UTF-8 so the quoted and non-ASCII names arrive intact. A failing
  // check streams its input name, which shows which case broke.
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::OutputName(QString::fromUtf8(c.input), c.mode), QString::fromUtf8(c.output))
        << c.input;
}

// Each path is its own list entry, so spaces and double quotes need no quoting; "--decode" leads
// the list only for Decode. A third argument replaces the output path as given, which lets the
// output go to a dot-prefixed ".part" name beside the input instead of the final name.
TEST(EncoderArgumentsTest, AreAbsolutePathsWithDecodeOnlyWhenDecoding) {
  EXPECT_EQ(
      ombrix::EncoderArguments(QStringLiteral("/music/my song.wav"), LameMode::Encode),
      (QStringList{QStringLiteral("/music/my song.wav"), QStringLiteral("/music/my song.MP3")}));
  EXPECT_EQ(ombrix::EncoderArguments(QStringLiteral("/music/a \"b\".mp3"), LameMode::Decode),
            (QStringList{QStringLiteral("--decode"), QStringLiteral("/music/a \"b\".mp3"),
                         QStringLiteral("/music/a \"b\".wav")}));
  // A relative name that looks like an option must not reach LAME as one.
  const QStringList relative =
      ombrix::EncoderArguments(QStringLiteral("-V0.wav"), LameMode::Encode);
  // The size is asserted first because the two lines below index the list and would read past its
  // end if it were shorter.
  ASSERT_EQ(relative.size(), 2);
  // The relative name is resolved against QDir::current(), so the argument begins with the folder
  // path instead of "-". The output name, here "-V0.MP3", is resolved the same way.
  EXPECT_EQ(relative[0], QDir::current().absoluteFilePath(QStringLiteral("-V0.wav")));
  EXPECT_EQ(relative[1], QDir::current().absoluteFilePath(QStringLiteral("-V0.MP3")));
  // Written elsewhere when told so.
  EXPECT_EQ(ombrix::EncoderArguments(QStringLiteral("/music/a.wav"), LameMode::Encode,
                                     QStringLiteral("/music/.a.MP3.wavmp3-abc123.part")),
            (QStringList{QStringLiteral("/music/a.wav"),
                         QStringLiteral("/music/.a.MP3.wavmp3-abc123.part")}));
}

// Gives each test a temporary folder holding three lame scripts: an executable one in "bin", a
// non-executable one in "noexec" and an executable one in "start". "start" is made the current
// folder, so the tests can show that the current folder is not used.
class FindEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops at once if the temporary folder could not be made, since every path below lives inside
    // it.
    ASSERT_TRUE(dir_.isValid());
    for (const char* sub : {"bin", "noexec", "start"})
      QDir(dir_.path()).mkdir(QString::fromUtf8(sub));
    MakeLame(QStringLiteral("bin"), true);
    MakeLame(QStringLiteral("noexec"), false);
    MakeLame(QStringLiteral("start"), true);
    // The previous current folder is saved so TearDown can restore it; otherwise later tests would
    // run inside this temporary folder, which is deleted with the fixture.
    previous_ = QDir::currentPath();
    QDir::setCurrent(Path(QStringLiteral("start")));
  }
  void TearDown() override { QDir::setCurrent(previous_); }

  QString Path(const QString& sub) const { return dir_.filePath(sub); }
  // Writes a two-line shell script that just exits 0, so the permission bits set below decide
  // whether it counts as a program. Both variants keep owner read and write, so only the owner
  // execute bit differs.
  void MakeLame(const QString& sub, bool executable) {
    QFile lame(Path(sub) + QStringLiteral("/lame"));
    ASSERT_TRUE(lame.open(QIODevice::WriteOnly));
    lame.write("#!/bin/sh\nexit 0\n");
    lame.close();
    lame.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
  }

  QTemporaryDir dir_;
  QString previous_;
};

// An absolute setting that points at an executable file wins. A bare or "./" name, a
// non-executable file, a missing file or a folder is refused, even though "bin" holds a good lame.
// Without a setting, the search folders are tried in order: "noexec" is skipped because its lame
// cannot run, and the relative entries ".", "start" and the empty entry between "::" are passed
// over.
TEST_F(FindEncoderTest, UsesOnlyAnAbsoluteSettingOrAbsoluteSearchFolders) {
  const QString bin = Path(QStringLiteral("bin")), noexec = Path(QStringLiteral("noexec"));
  struct Case {
    QString setting;
    QString searchPath;
    QString expected;  // empty: a problem is reported
  };
  const Case cases[] = {
      {{}, noexec + QStringLiteral(":") + bin, bin + QStringLiteral("/lame")},
      // The current folder (here "start", which holds a lame) is never searched,
      // however PATH names it.
      {{}, QStringLiteral(".:start:") + bin, bin + QStringLiteral("/lame")},
      {{}, QStringLiteral(".::start"), {}},
      {{}, {}, {}},
      {bin + QStringLiteral("/lame"), {}, bin + QStringLiteral("/lame")},
      {QStringLiteral("lame"), bin, {}},
      {QStringLiteral("./lame"), bin, {}},
      {noexec + QStringLiteral("/lame"), bin, {}},
      {bin + QStringLiteral("/missing-lame"), bin, {}},
      {bin, bin, {}},  // a folder is no program
  };
  for (const Case& c : cases) {
    const ombrix::EncoderLookup found = ombrix::FindEncoder(c.setting, c.searchPath);
    EXPECT_EQ(found.program, c.expected)
        << c.setting.toStdString() << " | " << c.searchPath.toStdString();
    // A problem is reported exactly when no program is expected, and every problem names the
    // LamePath setting so the user knows what to change.
    EXPECT_EQ(found.problem.isEmpty(), !c.expected.isEmpty()) << c.setting.toStdString();
    if (!found.problem.isEmpty()) {
      EXPECT_TRUE(found.problem.contains(QStringLiteral("LamePath")));
    }
  }
}

TEST_F(FindEncoderTest, InstalledEncoderComesFromTheSettingOrPath) {
  // FindInstalledEncoder takes the LamePath environment variable as its setting; set to the "bin"
  // script, it returns that script.
  qputenv("LamePath", (Path(QStringLiteral("bin")) + QStringLiteral("/lame")).toUtf8());
  EXPECT_EQ(ombrix::FindInstalledEncoder().program,
            Path(QStringLiteral("bin")) + QStringLiteral("/lame"));
  // Unset here so the real search of PATH runs, and so later tests start without the setting.
  qunsetenv("LamePath");
  const ombrix::EncoderLookup installed = ombrix::FindInstalledEncoder();
  ASSERT_TRUE(installed.problem.isEmpty()) << "lame must be installed (scripts/setup.sh)";
  EXPECT_TRUE(QFileInfo(installed.program).isExecutable());
  // The real lame must not come from "start", the current folder, even though an executable "lame"
  // sits there.
  EXPECT_NE(QFileInfo(installed.program).absolutePath(), Path(QStringLiteral("start")));
}

// WavInputProblem returns an empty text only for files that pass. Format tags 1, 3 and 0xFFFE pass
// when a "fmt " chunk comes before a "data" chunk. Tag 2, zero channels, a too-short format
// payload, samples before the format, no samples and a chunk claiming more bytes than remain all
// fail.
TEST(WavInputProblemTest, AcceptsOnlyWavsLameReadsAsWav) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Shared pieces reused by several cases: a format chunk from FormatPayload(1, 2, 44100, 16), and
  // a data chunk of 400 zero bytes.
  const std::string pcm = Chunk("fmt ", FormatPayload(1, 2, 44100, 16));
  const std::string data = Chunk("data", std::string(400, '\0'));
  struct Case {
    const char* what;
    std::string bytes;
    bool readable;
  };
  // The "LIST" payload "INFOabc" is seven bytes, so the reader must walk over an odd-sized chunk
  // before it reaches "fmt ". "RIFF but not WAVE" carries the form type "AVI " instead.
  const Case cases[] = {
      {"sine", SineWav(440, 0.1), true},
      {"float samples", RiffWave(Chunk("fmt ", FormatPayload(3, 1, 48000, 32)) + data), true},
      {"extensible",
       RiffWave(Chunk("fmt ", FormatPayload(0xFFFE, 2, 44100, 24) + std::string(24, '\0')) + data),
       true},
      {"odd-sized chunk before the format", RiffWave(Chunk("LIST", "INFOabc") + pcm + data), true},
      {"empty", "", false},
      {"random bytes", std::string("\x13\x37garbage that is not audio at all", 34), false},
      {"RIFF but not WAVE", "RIFF\x10\0\0\0AVI LIST\0\0\0\0", false},
      {"header only", RiffWave(""), false},
      {"samples before the format", RiffWave(data + pcm), false},
      {"no samples", RiffWave(pcm), false},
      {"ADPCM", RiffWave(Chunk("fmt ", FormatPayload(2, 1, 22050, 4)) + data), false},
      {"no channels", RiffWave(Chunk("fmt ", FormatPayload(1, 0, 44100, 16)) + data), false},
      {"short format", RiffWave(Chunk("fmt ", std::string(8, '\1')) + data), false},
      {"chunk longer than the file", RiffWave(pcm + "LIST\xff\xff\0\0") + data, false},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(QString::fromUtf8(c.what) + QStringLiteral(".wav"));
    WriteFile(path, c.bytes);
    EXPECT_EQ(ombrix::WavInputProblem(path).isEmpty(), c.readable) << c.what;
  }
  // A file that does not exist yields a fixed message of its own rather than one of the format
  // complaints.
  EXPECT_EQ(ombrix::WavInputProblem(dir.filePath(QStringLiteral("absent.wav"))),
            QStringLiteral("无法读取输入文件"));
}

// Both lines join the input and output names with " ---- " and keep the blanks in the names. The
// failure line appends the given reason in parentheses.
TEST(MemoLineTest, SuccessAndFailureLines) {
  EXPECT_EQ(ombrix::SuccessLine(QStringLiteral("a b.wav"), QStringLiteral("a b.MP3")),
            QStringLiteral("a b.wav ---- a b.MP3 文件转换成功!"));
  EXPECT_EQ(ombrix::FailureLine(QStringLiteral("x.mp3"), QStringLiteral("x.wav"),
                                QStringLiteral("编码器退出码 255")),
            QStringLiteral("x.mp3 ---- x.wav 文件转换失败! (编码器退出码 255)"));
}

TEST(CheckLinkAddressTest, OpensOnlyHttpAndHttpsPages) {
  struct Case {
    const char* address;
    const char* opened;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://example.org/tools?id=3", "https://example.org/tools?id=3"},
      {"http://example.org", "http://example.org"},
      {"  HTTPS://Example.ORG/页  ", "https://example.org/%E9%A1%B5"},
      {"", nullptr},
      {"   ", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.org/", nullptr},
      {"mailto:someone@example.org", nullptr},
      {"example.org", nullptr},
      {"http://", nullptr},
      {"/usr/bin/xterm", nullptr},
  };
  for (const Case& c : cases) {
    const ombrix::LinkCheck link = ombrix::CheckLinkAddress(QString::fromUtf8(c.address));
    // A case yields either a URL and no problem, or no URL and a problem text; the two never come
    // together.
    if (c.opened) {
      EXPECT_EQ(link.url, QString::fromUtf8(c.opened)) << c.address;
      EXPECT_TRUE(link.problem.isEmpty()) << c.address;
    } else {
      EXPECT_TRUE(link.url.isEmpty()) << c.address;
      EXPECT_FALSE(link.problem.isEmpty()) << c.address;
    }
  }
}

}  // namespace
