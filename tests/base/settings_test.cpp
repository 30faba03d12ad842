/*
 * Tests for reading, editing and saving the settings file, and for the checks that stand behind
 * the settings window. The SettingsTest fixture gives each test its own folder and points
 * OMBRIX_CONFIG at a file in it, so Setting and its relatives read only what a test wrote with
 * Write. SettingsDocument edits a file's bytes in memory. WriteSettingsFile replaces the file on
 * disk through temporary files, and ReadSettingsFile refuses anything that is not a regular file
 * within the size limit. A disabled writer test is run as a child process and killed at random
 * moments, to show that a save never leaves a partial file. The rest check the catalog against the
 * README, the validity checks for model folders, OCR languages and web addresses, and GBK
 * conversion through QString.
 */
#include "base/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/folders.h"
#include "base/settings_catalog.h"
#include "kill_moments.h"
#include "read_only_folder.h"
#include "test_files.h"
#include "text/text.h"
#include "ui/qttext.h"

namespace {

// Every TEST_F here starts with a missing settings file and an environment holding none of the
// catalogued names.
class SettingsTest : public ::testing::Test {
 protected:
  // The folder name carries the process id, so runs of the suite at the same time do not share
  // files.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("ombrix-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "ombrix.ini";
    // Setting reads whatever file this variable names, as the limit test shows by repointing it at
    // other files.
    setenv("OMBRIX_CONFIG", path_.c_str(), 1);
    // An environment value overrides the file, so each catalogued name is removed first; otherwise
    // a value in the caller's environment would hide what the test wrote.
    for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) unsetenv(entry.name);
  }
  void TearDown() override {
    // EnvironmentOverridesTheFile sets this variable, and it must not leak into tests that run
    // without this fixture.
    unsetenv("YoudaoAppKey");
    // Removes the settings file along with any temporaries or subfolders a test left.
    std::filesystem::remove_all(dir_);
  }
  // Replaces the whole file. The temporary ofstream is flushed and closed at the end of the
  // statement, before the test reads it back.
  void Write(const std::string& content) { std::ofstream(path_) << content; }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(SettingsTest, ReadsValuesFromTheFileIgnoringCommentsAndSections) {
  // Comment lines starting with '#' or ';' and section headers are skipped, blanks around the name
  // and value go, a trailing CR goes, and one pair of surrounding quotes is stripped.
  Write("# comment\n; another\n[ombrix]\n  YoudaoAppKey =  abc123 \r\nAdminContact=\"QQ 12345\"\n");
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "abc123");
  EXPECT_EQ(ombrix::Setting("AdminContact"), "QQ 12345");
  // A name that appears nowhere gives an empty string, not an error.
  EXPECT_EQ(ombrix::Setting("OcrServiceUrl"), "");
}

TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  Write("YoudaoAppKey=fromfile\n");
  // The third argument of setenv forces the value over anything already set.
  setenv("YoudaoAppKey", "fromenv", 1);
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "fromenv");
}

TEST_F(SettingsTest, MissingFileGivesEmptyValues) {
  // No Write here, so the file named by OMBRIX_CONFIG does not exist at all.
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "");
}

TEST_F(SettingsTest, NamesMatchWholeAndExactly) {
  // A longer name that shares the prefix and a lower-case spelling are each a different setting,
  // so neither is found.
  Write("YoudaoAppKeyOld=1\nyoudaoappkey=2\n");
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "");
}

// SettingOn's second argument is the answer for a setting left empty. An explicit 0, false, no or
// off in any letter case is off, and any other non-empty value is on even when the default is off.
TEST_F(SettingsTest, YesNoSettingsReadNoWordsAsNoAndAnythingElseAsYes) {
  const struct {
    const char* line;
    // The default passed to SettingOn; it decides only the cases whose value is empty.
    bool unset;
    bool on;
  } cases[] = {
      {"", true, true},
      {"", false, false},
      {"OcrCopyResult=\n", true, true},
      {"OcrCopyResult=0\n", true, false},
      {"OcrCopyResult=False\n", true, false},
      {"OcrCopyResult=no\n", true, false},
      {"OcrCopyResult=OFF\n", true, false},
      {"OcrCopyResult=1\n", false, true},
      {"OcrCopyResult=yes\n", false, true},
      {"OcrCopyResult=on\n", false, true},
  };
  // The variable would override every file written below.
  unsetenv("OcrCopyResult");
  for (const auto& c : cases) {
    // Each case rewrites the whole file, so an empty line means a file with nothing set in it.
    Write(c.line);
    EXPECT_EQ(ombrix::SettingOn("OcrCopyResult", c.unset), c.on) << c.line << " unset " << c.unset;
  }
}

TEST_F(SettingsTest, ChineseValuesComeBackAsGbkText) {
  Write("AdminContact=作者QQ\n");
  // Setting hands back the file's bytes unchanged, while SettingText converts the same value to
  // GBK bytes.
  EXPECT_EQ(ombrix::Setting("AdminContact"), "作者QQ");
  EXPECT_EQ(ombrix::SettingText("AdminContact"), "\xD7\xF7\xD5\xDFQQ");
}

using ::ombrix::testkit::ReadFile;

// The names come in directory order, which is unspecified. Callers that compare the result with a
// one-element vector do not depend on that order.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// ---- changing one value in the file's bytes ---------------------------------------

TEST_F(SettingsTest, ChangingAValueKeepsEveryOtherByteAndTheReaderSeesIt) {
  // One edit: a label for failure messages, the file before, the name and value given to SetValue,
  // and the exact bytes expected after.
  struct Case {
    const char* what;
    const char* before;
    const char* name;
    const char* value;
    const char* after;
  };
  // The cases cover several rules. The text up to and including '=' is kept and only the old value
  // is replaced. The last of repeated lines is the one changed. A new line is appended with the
  // file's own line end, after ending an unterminated last line. Commented lines never match. A
  // value with blanks at its edges, or already in quotes, is wrapped in quotes. Line breaks are
  // dropped from a value. A byte-order mark stays in front of the first line.
  const Case cases[] = {
      {"the line keeps its name part and line end",
       "# 设置 注释\r\n; other\r\n[ombrix]\r\nUnknownThing = 1 \r\n  YoudaoAppKey =  old "
       "\r\nAdminContact=x",
       "YoudaoAppKey", "new",
       "# 设置 注释\r\n; other\r\n[ombrix]\r\nUnknownThing = 1 \r\n  YoudaoAppKey "
       "=new\r\nAdminContact=x"},
      {"the last of repeated lines is the one read", "YovytjWrqBwy=j\nCzrfbwCecXrm=f\nO=6\n",
       "YoudaoAppKey", "c", "YooclcKrgCba=u\nQqckveUujTha=w\nV=8\n"},
      {"a new line follows the file's own line ends", "X=1\r\nY=2", "AdminContact", "QQ 1",
       "X=1\r\nY=2\r\nAdminContact=QQ 1\r\n"},
      {"a commented line is not the setting", "#LamePath=/old\n", "LamePath", "/usr/bin/lame",
       "#LamePath=/old\nLamePath=/usr/bin/lame\n"},
      {"an empty file", "", "LinkCaption", "链接", "LinkCaption=链接\n"},
      {"blanks around a value are kept by quoting", "LinkCaption=a\n", "LinkCaption", " a b ",
       "LinkCaption=\" a b \"\n"},
      {"a quoted value keeps its quotes", "", "LinkCaption", "\"q\"", "LinkCaption=\"\"q\"\"\n"},
      {"a value is one line", "", "LinkCaption", "a\r\nb", "LinkCaption=ab\n"},
      {"emptied", "MscAppId=5f\n", "MscAppId", "", "MscAppId=\n"},
      {"a byte-order mark before the first line keeps it the setting's",
       "\xEF\xBB\xBFYoudaoAppKey=old\nX=1\n", "YoudaoAppKey", "new",
       "\xEF\xBB\xBFYoudaoAppKey=new\nX=1\n"},
  };
  for (const Case& c : cases) {
    ombrix::SettingsDocument document(c.before);
    // SetValue is given the raw value; folding it to one line and quoting it are its job.
    document.SetValue(c.name, c.value);
    EXPECT_EQ(document.Bytes(), c.after) << c.what;
    // The edited bytes go to disk so the real reader sees them too, not only the in-memory
    // document.
    Write(document.Bytes());
    // SetValue drops CR and LF from a value, as in the "a\r\nb" to "ab" case, so the value read
    // back is the given one without them.
    std::string expected = c.value;
    std::erase(expected, '\r');
    std::erase(expected, '\n');
    EXPECT_EQ(ombrix::Setting(c.name), expected) << c.what;
    // A document parsed from the new bytes must read the same value as Setting does from the file.
    EXPECT_EQ(ombrix::SettingsDocument(document.Bytes()).Value(c.name), expected) << c.what;
  }
}

// ---- writing the file ---------------------------------------------------------------

TEST_F(SettingsTest, WritingReplacesTheFileWholeAndPrivately) {
  Write("Old=1\n");
  // The old file is readable by everyone, to show that its mode is not carried over to the new
  // one.
  std::filesystem::permissions(path_, std::filesystem::perms(0644));
  // WriteSettingsFile returns 0 on success and an errno value, such as EACCES, on failure.
  ASSERT_EQ(ombrix::WriteSettingsFile(path_.string(), "YoudaoAppKey=k\n"), 0);
  EXPECT_EQ(ReadFile(path_), "YoudaoAppKey=k\n");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The new file is 0600 whatever the old one's mode was.
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "keys are in it";
  // A successful save leaves no temporary file beside the settings file.
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"ombrix.ini"})
      << "nothing left beside it";
}

// A save killed before its rename leaves its temporary file: the next save
// removes the old ones of ours, and leaves a fresh one (another instance may
// be saving) and files that only look alike.
TEST_F(SettingsTest, WritingRemovesTemporariesThatKilledSavesLeft) {
  // Writes a file and backdates it five minutes, so that it looks left behind by an old, killed
  // save.
  const auto aged = [](const std::filesystem::path& p) {
    std::ofstream(p) << "AdminContact=half written";
    std::filesystem::last_write_time(
        p, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  };
  // Two aged names of the temporary pattern, ".ombrix.ini." followed by exactly six characters;
  // both are expected to be removed.
  aged(dir_ / ".ombrix.ini.a1B2c3");
  aged(dir_ / ".ombrix.ini.Zz9Yy8");
  // Same pattern but just written, so another save may still be using it; it must stay.
  std::ofstream(dir_ / ".ombrix.ini.fresh1") << "being written";
  // Seven characters after the prefix, so it is not one of ours even though it is aged.
  aged(dir_ / ".ombrix.ini.toolong");
  // No leading dot, so it does not match the pattern either.
  aged(dir_ / "ombrix.ini.a1B2c3");
  ASSERT_EQ(ombrix::WriteSettingsFile(path_.string(), "LinkCaption=x\n"), 0);
  // A set, because the directory listing order is unspecified.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"ombrix.ini", ".ombrix.ini.fresh1", ".ombrix.ini.toolong",
                                         "ombrix.ini.a1B2c3"}));
}

TEST_F(SettingsTest, WritingMakesMissingFoldersAndFollowsALink) {
  const auto nested = dir_ / "config" / "ombrix" / "ombrix.ini";
  // None of the parent folders exist yet, so the write itself must create them.
  ASSERT_EQ(ombrix::WriteSettingsFile(nested.string(), "A=1\n"), 0);
  EXPECT_EQ(ReadFile(nested), "A=1\n");
  // A folder created for the settings file is private to the user, like the file itself.
  EXPECT_EQ(std::filesystem::status(nested.parent_path()).permissions(),
            std::filesystem::perms(0700));

  // A settings file kept elsewhere (say, with the user's other dotfiles).
  const auto kept = dir_ / "dotfiles.ini";
  std::ofstream(kept) << "A=1\n";
  const auto link = dir_ / "linked.ini";
  // Points linked.ini at a file kept elsewhere in the same folder.
  std::filesystem::create_symlink(kept, link);
  ASSERT_EQ(ombrix::WriteSettingsFile(link.string(), "A=2\n"), 0);
  // The save goes through the link to its target instead of putting a plain file where the link
  // was.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(kept), "A=2\n");
}

TEST_F(SettingsTest, AFolderThatCannotBeWrittenLeavesTheOldFileAsItWas) {
  Write("# mine\nYoudaoAppKey=old\n");
  {
    // Within this block the writer cannot create files in the folder, so no temporary can be made.
    ombrix::testkit::ReadOnlyFolder readOnly(dir_);
    // The error comes back as EACCES, and the old file must not be touched.
    EXPECT_EQ(ombrix::WriteSettingsFile(path_.string(), "YoudaoAppKey=new\n"), EACCES);
    std::string bytes;
    // ReadSettingsFile fills bytes and returns 0 for a readable file.
    EXPECT_EQ(ombrix::ReadSettingsFile(path_.string(), bytes), 0);
    EXPECT_EQ(bytes, "# mine\nYoudaoAppKey=old\n");
  }
  // Once the block ends, the folder holds only the settings file, with no temporary left from the
  // refused save.
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"ombrix.ini"});
}

// What to mend: a read-only file in a writable folder is the file's doing, a
// file in a read-only folder the folder's.
TEST_F(SettingsTest, AWriteRefusedSaysWhetherTheFileOrItsFolderRefused) {
  // First the file alone is read-only; then its folder is read-only too.
  for (const bool folderReadOnly : {false, true}) {
    SCOPED_TRACE(folderReadOnly ? "read-only folder" : "read-only file");
    Write("YoudaoAppKey=old\n");
    // Root ignores permission bits, so as root the test gives the folder and file to uid 65534 and
    // switches the file-system uid with setfsuid, making the chmods below bind the writer.
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
      ::setfsuid(65534);
    }
    ::chmod(path_.c_str(), 0400);
    // 0500 leaves the folder readable and searchable but not writable, so no temporary can be
    // created beside the file.
    if (folderReadOnly) ::chmod(dir_.c_str(), 0500);
    // fileRefused starts as the opposite of the expected answer, so the check below proves that
    // WriteSettingsFile set it.
    bool fileRefused = !folderReadOnly;
    // The third argument reports whether the file or its folder refused the write.
    const int error = ombrix::WriteSettingsFile(path_.string(), "YoudaoAppKey=new\n", &fileRefused);
    ::chmod(dir_.c_str(), 0700);
    ::chmod(path_.c_str(), 0600);
    // The modes were put back while the file-system uid still owned both paths. Root is restored
    // only after that, before the expectations, so the next iteration and TearDown find a writable
    // folder.
    if (root) ::setfsuid(0);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(fileRefused, !folderReadOnly);
    // Neither kind of refusal may change the old bytes.
    EXPECT_EQ(ReadFile(path_), "YoudaoAppKey=old\n");
  }
}

// Two versions of a settings file big enough that a save takes a while.
std::string SavedVersion(char mark) {
  // A header line carrying the mark, then lines of 60 marks each, until the text first reaches 400
  // KiB; the last line makes it slightly larger.
  std::string text = "# version " + std::string(1, mark) + "\n";
  for (int i = 0; text.size() < 400 * 1024; ++i)
    text += "Name" + std::to_string(i) + "=" + std::string(60, mark) + "\n";
  return text;
}

// The writer of the kill test below (run by it, never by the suite): saves
// the two versions in turn until it is killed.
TEST(SettingsKill, DISABLED_SavesInTurn) {
  // Returns at once unless IsKilledWriter says this process is the child started by the kill test,
  // so a normal run of disabled tests does nothing.
  if (!ombrix::testkit::IsKilledWriter()) return;
  // The target is passed in the child's environment by KillWriterAfter, as set up in the kill test
  // below.
  const std::string path = std::getenv("OMBRIX_KILL_TARGET");
  const std::string versions[] = {SavedVersion('a'), SavedVersion('b')};
  // Tells the killing side that saving is about to begin, so its timing starts from here.
  ombrix::testkit::WriterStarted();
  // Saves the two versions alternately, 2000 times, so the writer is still saving whenever the
  // kill comes.
  for (int i = 0; i < 2000; ++i) ombrix::WriteSettingsFile(path, versions[i % 2]);
}

// A save killed at any moment leaves the old file or a new one, whole; what
// it left beside it is a temporary file of ours, which the next save removes
// once no save can still be writing it.
TEST_F(SettingsTest, ASaveKilledAtAnyMomentLeavesAWholeFile) {
  const std::string old = "# the old file\nYoudaoAppKey=old\n";
  Write(old);
  // The only contents the file may hold after any kill: the old file or either version, whole.
  const std::set<std::string> whole = {old, SavedVersion('a'), SavedVersion('b')};
  // A fresh seed for each run, logged by SCOPED_TRACE so a failing run can be repeated with the
  // same moments.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("moments drawn from seed " + std::to_string(seed));
  int killed = 0;
  // Eight kill moments drawn from the seed. The 40 ms argument bounds how they are drawn.
  for (const auto at : ombrix::testkit::RandomMoments(8, std::chrono::milliseconds(40), seed)) {
    // KillWriterAfter adds one for each writer it killed while it was still running.
    killed += ombrix::testkit::KillWriterAfter("SettingsKill.DISABLED_SavesInTurn",
                                               {"OMBRIX_KILL_TARGET=" + path_.string()}, at);
    // A file mixing two versions, or cut short, would be missing from the whole set.
    const std::string now = ReadFile(path_);
    EXPECT_TRUE(whole.count(now)) << "killed " << at.count() << " µs into its saves: a file of "
                                  << now.size() << " bytes";
    // Besides the settings file, a kill may leave only temporaries named like ours: the prefix and
    // six characters.
    for (const std::string& name : FolderEntries(dir_)) {
      const bool temporary =
          name.size() == std::string(".ombrix.ini.").size() + 6 && name.starts_with(".ombrix.ini.");
      EXPECT_TRUE(name == "ombrix.ini" || temporary) << name;
    }
  }
  // A writer that finished before its kill would prove nothing about a kill in the middle of a
  // save.
  EXPECT_EQ(killed, 8) << "every writer was still saving when it was killed";
  // The next save, once a minute has passed.
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    std::filesystem::last_write_time(
        entry.path(), std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  // Every entry was backdated two minutes just above, so each leftover temporary is old enough to
  // be removed by this save.
  ASSERT_EQ(ombrix::WriteSettingsFile(path_.string(), old), 0);
  EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"ombrix.ini"});
}

// The file is read by whoever needs a setting, the window thread among them:
// a FIFO in its place (which blocks whoever opens it until something writes)
// or a device (which never ends) is not read, nor is a file past the limit.
TEST_F(SettingsTest, OnlyARegularFileUpToTheLimitIsRead) {
  // A FIFO in the settings file's place. Opening it for reading blocks until a writer appears.
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Only so that a wrong build ends: a writer for a reader stuck in its opening.
  std::atomic<bool> done{false};
  // Checks every 100 ms, for up to ten seconds, whether the cases finished. If not, it opens the
  // FIFO for writing and closes it, which releases a reader stuck in its open.
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done) return;
    // With O_NONBLOCK, opening a FIFO write-only fails at once when nothing reads it, so the
    // watchdog itself never blocks.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  });
  const std::string line = "YoudaoAppKey=k\n";
  // Exactly kLargestSettingsFile bytes: the line, then the limit minus the line's size minus one
  // '#' characters, then a newline. With a 15-byte line that is 15 + (limit - 16) + 1.
  const std::string atLimit =
      line + std::string(ombrix::kLargestSettingsFile - line.size() - 1, '#') + "\n";
  std::ofstream(dir_ / "limit.ini") << atLimit;
  // One byte over the limit, from the extra newline.
  std::ofstream(dir_ / "over.ini") << atLimit << "\n";
  const struct {
    std::string path;
    int error;
    const char* value;
  } cases[] = {
      {(dir_ / "limit.ini").string(), 0, "k"},
      {(dir_ / "over.ini").string(), EFBIG, ""},
      {fifo, EINVAL, ""},
      {"/dev/zero", EINVAL, ""},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // bytes starts non-empty, to prove that a failed read clears it instead of leaving old
    // contents.
    std::string bytes = "stale";
    EXPECT_EQ(ombrix::ReadSettingsFile(c.path, bytes), c.error) << c.path;
    // On success the whole file is returned; on any refusal, nothing.
    EXPECT_EQ(bytes.size(), c.error == 0 ? atLimit.size() : 0u) << c.path;
    // Points Setting at the same path, so the refusals also hold for the ordinary reading path.
    setenv("OMBRIX_CONFIG", c.path.c_str(), 1);
    EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), c.value) << c.path;
    // Five seconds is far more than any of these reads needs; passing it means a read blocked, on
    // the FIFO or on the endless device.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
  // Lets the watchdog stop early instead of waiting out its ten seconds before join returns.
  done = true;
  watchdog.join();
}

TEST_F(SettingsTest, ReadingAMissingFileGivesNothingAndNoError) {
  std::string bytes = "stale";
  // A missing file is an empty settings file: error 0 and no bytes.
  EXPECT_EQ(ombrix::ReadSettingsFile((dir_ / "none.ini").string(), bytes), 0);
  EXPECT_EQ(bytes, "");
  // A folder at the path is an error, unlike a missing file.
  EXPECT_EQ(ombrix::ReadSettingsFile(dir_.string(), bytes), EISDIR);
}

TEST_F(SettingsTest, UnsetSettingsNamesTheEmptyOnesAndTheEnvironmentCounts) {
  Write("YoudaoAppKey=k\nYoudaoAppSecret=\n");
  // The environment supplies a value the file lacks, and that value counts as set.
  setenv("YoudaoApiUrl", "http://127.0.0.1/api", 1);
  // Only the name that is empty in both the file and the environment is reported.
  EXPECT_EQ(ombrix::UnsetSettings({"YoudaoApiUrl", "YoudaoAppKey", "YoudaoAppSecret"}),
            std::vector<std::string>{"YoudaoAppSecret"});
  EXPECT_TRUE(ombrix::SettingFromEnvironment("YoudaoApiUrl"));
  EXPECT_FALSE(ombrix::SettingFromEnvironment("YoudaoAppKey"));
  // A variable that is set but empty is treated as absent.
  setenv("YoudaoApiUrl", "", 1);
  EXPECT_FALSE(ombrix::SettingFromEnvironment("YoudaoApiUrl"))
      << "an empty variable overrides nothing";
  // This variable is not in TearDown's list, so the test removes it itself.
  unsetenv("YoudaoApiUrl");
}

// ---- working folders -------------------------------------------------------------------

// A portable copy in a folder that everyone may write keeps its working
// folders (the cache, saved speech) in each user's own data folder: only a
// folder of the user's own, which the user can write, is used beside the
// program.
TEST(Folders, TheProgramsFolderIsUsedOnlyWhenItIsTheUsersOwnAndWritable) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X characters and creates the folder, giving each run its own root.
  char pattern[] = "/tmp/ombrix-folders-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path own = root / "own";
  const fs::path shared = root / "shared";
  const fs::path readOnly = root / "read-only";
  const fs::path file = root / "file";
  for (const fs::path& folder : {own, shared, readOnly}) fs::create_directory(folder);
  // A plain file, to check that something which is not a folder is never used.
  std::ofstream(file) << "x";
  ::chmod(shared.c_str(), 0777);
  ::chmod(readOnly.c_str(), 0555);
  // Another user's folder open to all: as root, one handed to nobody; as
  // anyone else, the system's temporary folder (root's, open to all).
  const fs::path othersOpenFolder = ::geteuid() == 0 ? shared : fs::path("/tmp");
  // The chown is only possible, and only needed, when running as root.
  if (::geteuid() == 0) ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);

  struct Case {
    const char* what;
    fs::path path;
    bool used;
  } const cases[] = {
      {"the user's own folder", own, true},
      {"another user's folder open to everyone", othersOpenFolder, false},
      {"a file", file, false},
      {"a missing folder", root / "missing", false},
  };
  // IsOwnWritableFolder must refuse a folder open to everyone that another user owns, a file, and
  // a missing path.
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::IsOwnWritableFolder(c.path.string()), c.used) << c.what;
  // Root may write anywhere: a read-only folder is one only for others.
  if (::geteuid() != 0) EXPECT_FALSE(ombrix::IsOwnWritableFolder(readOnly.string()));
  // Removes the folders made above; this test does not use the fixture, so TearDown does not clean
  // up for it.
  fs::remove_all(root);
}

// ---- the catalog ----------------------------------------------------------------------

// The README's table is where users look settings up: the window shows exactly those.
TEST(SettingsCatalog, HoldsExactlyTheSettingsOfTheReadmeTable) {
  // The README path comes from the OMBRIX_README macro.
  std::ifstream readme(OMBRIX_README);
  ASSERT_TRUE(readme) << OMBRIX_README;
  std::set<std::string> documented;
  std::string line;
  while (std::getline(readme, line)) {
    // Only table rows whose first cell starts with a backtick are setting rows.
    if (line.rfind("| `", 0) != 0) continue;
    // The first cell runs up to the second '|', since the row's first character is the opening
    // '|'.
    const std::string names = line.substr(0, line.find('|', 1));
    // Collects every backticked name in the first cell. Moving at to the closing backtick makes
    // the next search start after it, so "| `A` / `B` |" yields A and B.
    for (size_t at = names.find('`'); at != std::string::npos; at = names.find('`', at + 1)) {
      const size_t end = names.find('`', at + 1);
      documented.insert(names.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  std::set<std::string> listed;
  for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) {
    listed.insert(entry.name);
    // Every catalogued setting must belong to one of the groups the window shows.
    EXPECT_NE(std::find_if(ombrix::SettingGroups().begin(), ombrix::SettingGroups().end(),
                           [&](const char* g) { return std::string(g) == entry.group; }),
              ombrix::SettingGroups().end())
        << entry.name;
    // A setting without an explanation would show nothing in the window.
    EXPECT_GT(std::strlen(entry.explanation), 0u) << entry.name;
  }
  // A set comparison, so a name missing from either side fails the test.
  EXPECT_EQ(listed, documented);
  // A label is the setting's caption with its name in parentheses after it.
  EXPECT_EQ(ombrix::SettingLabel("YoudaoAppKey"), "应用ID（YoudaoAppKey）");
}

TEST(SettingsCatalog, AModelFolderNeedsWhatTheSpeechEngineLoads) {
  const auto root =
      std::filesystem::temp_directory_path() / ("ombrix-models-" + std::to_string(::getpid()));
  // Creates each listed file, with any folders it needs, holding placeholder content, and returns
  // the model folder's path.
  auto make = [&](const std::string& folder, std::initializer_list<const char*> files) {
    for (const char* f : files) {
      const auto path = root / folder / f;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    return (root / folder).string();
  };
  struct Case {
    std::string folder;
    bool accepted;
    // Must appear in the problem text; find of an empty string returns 0, so accepted cases pass
    // this check trivially.
    const char* missing;  // part of the reason
  };
  // Both layouts are accepted: the acoustic files inside am/ or beside the others. A phone
  // language model alone counts as no language model.
  const Case cases[] = {
      {make("whole", {"am/mdef", "am/means", "zh.lm.bin", "zh.dict"}), true, ""},
      {make("flat", {"mdef", "means", "zh.arpa", "zh.dic"}), true, ""},
      {make("no-dict", {"am/mdef", "am/means", "zh.lm"}), false, "词典"},
      {make("phone-only", {"am/mdef", "am/means", "zh-phone.lm.bin", "zh.dict"}), false,
       "语言模型"},
      {make("no-means", {"am/mdef", "zh.lm.bin", "zh.dict"}), false, "声学模型"},
      {(root / "absent").string(), false, "不存在"},
      {"", false, "没有选择"},
  };
  for (const Case& c : cases) {
    const std::string problem = ombrix::AsrModelFolderProblem(c.folder);
    // An empty problem means the folder is accepted.
    EXPECT_EQ(problem.empty(), c.accepted) << c.folder << ": " << problem;
    EXPECT_NE(problem.find(c.missing), std::string::npos) << c.folder << ": " << problem;
  }
  // Also checks a real installed model folder, when this system has one.
  if (std::filesystem::is_directory("/usr/share/pocketsphinx/model/en-us")) {
    EXPECT_EQ(ombrix::AsrModelFolderProblem("/usr/share/pocketsphinx/model/en-us"), "");
  }
  std::filesystem::remove_all(root);
}

TEST(SettingsCatalog, OcrLanguagesAreNamesJoinedByPlus) {
  // An empty language list has no problem.
  EXPECT_EQ(ombrix::OcrLanguagesProblem(""), "");
  // Each bad list has an empty name at an edge of the plus, or a character other than a name
  // character.
  for (const char* bad : {"chi_sim+", "+eng", "chi sim", "eng;rm"})
    EXPECT_NE(ombrix::OcrLanguagesProblem(bad), "") << bad;
  // Whether a name is a known language can only be checked where the OCR language data is
  // installed.
  if (std::filesystem::is_regular_file("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata")) {
    EXPECT_EQ(ombrix::OcrLanguagesProblem("chi_sim+eng"), "");
    EXPECT_NE(ombrix::OcrLanguagesProblem("klingon"), "");
  }
}

TEST(QtTextTest, RoundTripsGbkThroughQString) {
  const std::string gbk = "\xD6\xD0\xCE\xC4 abc";  // 中文 abc
  // ToQString decodes GBK bytes into a QString.
  const QString shown = ombrix::ToQString(gbk);
  EXPECT_EQ(shown, QString::fromUtf8("中文 abc"));
  EXPECT_EQ(ombrix::FromQString(shown), gbk);
  // A character that GBK cannot hold comes back as a question mark.
  EXPECT_EQ(ombrix::FromQString(QString::fromUtf8("😀")), "?");
}

// An address typed without http:// was taken for no address at all: a host
// gets https://, anything else is said what is wrong with it.
TEST(WebAddress, AHostGetsHttpsAndAnythingElseIsToldWhatIsWrong) {
  // What the user typed, the address expected from CompleteWebAddress, and part of the expected
  // reason for a refusal.
  const struct {
    const char* typed;
    const char* address;  // "" when refused
    const char* problem;  // part of the reason ("" when none)
  } cases[] = {
      {"http://openapi.youdao.com/api", "http://openapi.youdao.com/api", ""},
      {" HTTPS://a.example ", "HTTPS://a.example", ""},
      {"openapi.youdao.com/api", "https://openapi.youdao.com/api", ""},
      {"openapi.youdao.com", "https://openapi.youdao.com", ""},
      {"127.0.0.1:8080/api?x=1", "https://127.0.0.1:8080/api?x=1", ""},
      {"localhost:9/admin", "https://localhost:9/admin", ""},
      {"[::1]:8443/x", "https://[::1]:8443/x", ""},
      {"gitee.com/raw/admin.txt", "https://gitee.com/raw/admin.txt", ""},
      {"", "", ""},
      {"ftp://a.example/x", "", "不是 http 或 https 开头的地址（这里是 ftp://）"},
      {"file:///etc/passwd", "", "不是 http 或 https 开头的地址"},
      {"http://", "", "“http://”后面缺少主机名"},
      {"https:///path", "", "后面缺少主机名"},
      {"youdao", "", "不是网址"},
      {"/etc/passwd", "", "不是网址"},
      {"a..b/api", "", "不是网址"},
      {"-a.example/x", "", "不是网址"},
      {"a.example:99999/x", "", "不是网址"},
      {"C:\\api", "", "不是网址"},
      {"open api.com/x", "", "不能有空格"},
  };
  for (const auto& c : cases) {
    // problem starts non-empty, so the last check proves that each call also empties it when there
    // is nothing wrong.
    std::string problem = "stale";
    // CompleteWebAddress returns the completed address, or an empty string when it refuses the
    // text, and writes its reason through the pointer.
    EXPECT_EQ(ombrix::CompleteWebAddress(c.typed, &problem), c.address) << c.typed;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.typed << ": " << problem;
    // The problem text must be empty exactly when no problem is expected, including for empty
    // input.
    EXPECT_EQ(problem.empty(), *c.problem == '\0') << c.typed << ": " << problem;
  }
}

}  // namespace
