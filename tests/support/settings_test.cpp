/*
 * Checks how ombrix::Setting, SettingOn and SettingText find a named setting. Each test writes its
 * own ini file, which OMBRIX_CONFIG points to, and the tests expect an environment variable of the
 * same name to take precedence over that file. SetUp clears the variables the tests read, so a
 * value from the shell or from an earlier test cannot leak in. The last test checks that ToQString
 * and FromQString carry GBK text through QString.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qttext.h"
#include "text.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id, so test processes running at the same time do not
    // share one config file.
    dir_ = std::filesystem::temp_directory_path() /
           ("ombrix-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "ombrix.ini";
    setenv("OMBRIX_CONFIG", path_.c_str(), 1);
    // An inherited YoudaoAppKey would take precedence over the file and break the file-based
    // expectations below.
    unsetenv("YoudaoAppKey");
    unsetenv("AdminContact");
  }
  void TearDown() override {
    // EnvironmentOverridesTheFile sets this variable, so it is removed again after every test.
    unsetenv("YoudaoAppKey");
    std::filesystem::remove_all(dir_);
  }
  // Each call truncates and rewrites the file, so each loop pass below sees only its own line. An
  // empty string leaves an empty file.
  void Write(const std::string& content) { std::ofstream(path_) << content; }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(SettingsTest, ReadsValuesFromTheFileIgnoringCommentsAndSections) {
  // Leading and trailing blanks, the CR before LF and the surrounding double quotes are all
  // expected to be stripped. Comment lines and section headers are skipped. A name absent from the
  // file reads as empty.
  Write("# comment\n; another\n[ombrix]\n  YoudaoAppKey =  abc123 \r\nAdminContact=\"QQ 12345\"\n");
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "abc123");
  EXPECT_EQ(ombrix::Setting("AdminContact"), "QQ 12345");
  EXPECT_EQ(ombrix::Setting("OcrServiceUrl"), "");
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  Write("YoudaoAppKey=fromfile\n");
  setenv("YoudaoAppKey", "fromenv", 1);
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "fromenv");
}

TEST_F(SettingsTest, MissingFileGivesEmptyValues) {
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "");
}

TEST_F(SettingsTest, NamesMatchWholeAndExactly) {
  Write("YoudaoAppKeyOld=1\nyoudaoappkey=2\n");
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "");
}

// Each case gives the file line, the default for an unset or empty value, and the expected result.
// For example, an empty value with default true gives true, while "0" gives false even with
// default true.
TEST_F(SettingsTest, YesNoSettingsReadNoWordsAsNoAndAnythingElseAsYes) {
  const struct {
    const char* line;
    bool unset;
    bool on;
  } cases[] = {
      {"", true, true},           {"", false, false},           {"OcrCopyResult=\n", true, true},
      {"OcrCopyResult=0\n", true, false},   {"OcrCopyResult=False\n", true, false},
      {"OcrCopyResult=no\n", true, false},  {"OcrCopyResult=OFF\n", true, false},
      {"OcrCopyResult=1\n", false, true},   {"OcrCopyResult=yes\n", false, true},
      {"OcrCopyResult=on\n", false, true},
  };
  unsetenv("OcrCopyResult");
  for (const auto& c : cases) {
    Write(c.line);
    EXPECT_EQ(ombrix::SettingOn("OcrCopyResult", c.unset), c.on) << c.line << " unset " << c.unset;
  }
}

TEST_F(SettingsTest, ChineseValuesComeBackAsGbkText) {
  Write("AdminContact=作者QQ\n");
  EXPECT_EQ(ombrix::Setting("AdminContact"), "作者QQ");
  // The file is UTF-8. Setting returns the bytes unchanged, and SettingText returns them converted
  // to GBK.
  EXPECT_EQ(ombrix::SettingText("AdminContact"), "\xD7\xF7\xD5\xDFQQ");
}

TEST(QtTextTest, RoundTripsGbkThroughQString) {
  const std::string gbk = "\xD6\xD0\xCE\xC4 abc";  // 中文 abc
  const QString shown = ombrix::ToQString(gbk);
  EXPECT_EQ(shown, QString::fromUtf8("中文 abc"));
  EXPECT_EQ(ombrix::FromQString(shown), gbk);
  // A code point that GBK lacks comes back as a single "?".
  EXPECT_EQ(ombrix::FromQString(QString::fromUtf8("😀")), "?");
}

}  // namespace
