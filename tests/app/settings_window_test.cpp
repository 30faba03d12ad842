// "设置" through its controls: what it shows, what it writes into the settings
// file (and what it leaves alone), and its "测试" buttons against loopback
// services.
#include "app/settings_window.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/settings.h"
#include "base/settings_catalog.h"
#include "cut_controls.h"
#include "find_child.h"
#include "loopback_server.h"
#include "read_only_folder.h"
#include "recording_prompts.h"
#include "test_files.h"
#include "text/text.h"
#include "translate/translate_client.h"
#include "ui/settings_opener.h"

namespace fs = std::filesystem;
using ombrix::SettingsWindow;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;

namespace {

constexpr char kKey[] = "0ae24b0c2c9def2c";
constexpr char kSecret[] = "Zq3xYp8WvT2sRn7MkL4jHg9FdC5bA1eE";

using ::ombrix::testkit::ReadFile;

// The raw value of form field `name` ("" when absent).
std::string Field(const std::string& body, const std::string& name) {
  // The body is split on '&', and the value of the first field that starts with "name=" is
  // returned, still percent-encoded. Trace for body "q=a&to=EN" and name "to": "q=a" does not
  // match, then amp becomes 9 and "to=EN" gives "EN". Because of `pos <= size`, an empty last
  // field after a trailing '&' is also looked at.
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string::npos) amp = body.size();
    const std::string field = body.substr(pos, amp - pos);
    // rfind at position 0 is a prefix test. The "=" in the prefix keeps "q" from matching a field
    // "qx=…".
    if (field.rfind(name + "=", 0) == 0) return field.substr(name.size() + 1);
    pos = amp + 1;
  }
  return {};
}

// Plays the translation service: answers "<to>:<text>" when the key is its
// own and the sign is right, the service's error codes otherwise.
Reply TranslationAnswer(const ReceivedRequest& request) {
  const std::string& body = request.body;
  // Any other key gets error code 108, which the test for a wrong key expects to see turned into a
  // message.
  if (Field(body, "appKey") != kKey) return Reply::Status(200, R"({"errorCode":"108"})");
  std::string text;
  const std::string q = Field(body, "q");
  // Decodes q on the assumption that every byte arrives as a %XX escape. The last two characters
  // of each three-character group become one byte, so "%E4%BD%A0" yields the three UTF-8 bytes of
  // 你. A leftover of fewer than three characters is dropped.
  for (size_t i = 0; i + 3 <= q.size(); i += 3)
    text += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
  // The sign is recomputed from the decoded text, the request's salt and the shared key and
  // secret. A body can therefore prove the secret without carrying it.
  if (Field(body, "sign") != ombrix::TranslateSign(text, Field(body, "salt"), kKey, kSecret))
    return Reply::Status(200, R"({"errorCode":"202"})");
  // Success echoes the target language before the text, so "你好" sent to "EN" comes back as
  // "EN:你好".
  return Reply::Status(
      200, R"({"translation":[")" + Field(body, "to") + ":" + text + R"("],"errorCode":"0"})");
}

// Each test gets its own folder, with OMBRIX_CONFIG pointing at ombrix.ini inside it. Every
// catalog setting is unset from the environment, so only the file decides.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two simultaneous runs of this binary out of each other's folder.
    dir_ = fs::temp_directory_path() / ("ombrix-settings-window-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "ombrix.ini";
    setenv("OMBRIX_CONFIG", path_.c_str(), 1);
    for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) unsetenv(entry.name);
  }
  void TearDown() override {
    delete window_;
    // Processes queued deferred deletes so that any widget scheduled with deleteLater is gone
    // before the environment and folder are reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) unsetenv(entry.name);
    // Owner permissions come back first, because a test may leave the folder unwritable and
    // remove_all would then fail.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
    // Clears the opener that InstallSettingsWindow sets, so it does not outlive its test.
    ombrix::SetSettingsOpener(nullptr);
  }

  // Binary mode writes "\r\n" and a missing final newline exactly as given. The temporary stream
  // closes at the end of the statement.
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  void Open() {
    window_ = new SettingsWindow;
    window_->show();
  }
  template <class T = QWidget>
  T* Find(const std::string& name) {
    // Returns null while no window is open, or once window_ has been deleted, instead of searching
    // a dead widget.
    return window_ ? ombrix::testkit::Find<T>(window_, name) : nullptr;
  }
  QLineEdit* Edit(const std::string& setting) { return Find<QLineEdit>("编辑框_" + setting); }
  // Types into a field as a user does: select what is there, type over it.
  void Type(const std::string& setting, const QString& text) {
    QLineEdit* edit = Edit(setting);
    ASSERT_NE(edit, nullptr) << setting;
    edit->selectAll();
    // keyClicks with an empty string types nothing and would leave the selected text in place, so
    // clearing takes a Delete on the selection.
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Delete);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
  void Click(const std::string& name) {
    auto* button = Find<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool Closed() {
    // A closing window counts as closed only once its queued deletion has run, so deferred deletes
    // are flushed before the QPointer is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return window_.isNull();
  }
  // The result line of a "测试" button once its request has answered.
  QString TestResult(const std::string& group) {
    auto* label = Find<QLabel>("标签_测试_" + group);
    auto* button = Find<QPushButton>("按钮_测试_" + group);
    if (!label || !button) return QStringLiteral("(no such test)");
    // Waits up to 20 s for the button to be enabled again, since it stays disabled while its
    // request runs. On timeout a failure is recorded and the label text is still returned.
    EXPECT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 20000)) << group;
    return label->text();
  }
  // Used to show that saving leaves no temporary or backup file beside ombrix.ini.
  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
  fs::path path_;
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  QPointer<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, ShowsEverySettingOnItsToolsTabWithAnExplanation) {
  Open();
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("设置"));
  auto* tabs = Find<QTabWidget>("选项卡_设置");
  ASSERT_NE(tabs, nullptr);
  QStringList groups;
  for (int i = 0; i < tabs->count(); ++i) groups << tabs->tabText(i);
  // Both the tab captions and their order must match exactly.
  EXPECT_EQ(groups, (QStringList{"翻译", "图片转文字", "语音识别", "文字转语音", "关于与更新",
                                 "留言", "wavmp3"}));

  for (const ombrix::SettingEntry& entry : ombrix::SettingsCatalog()) {
    SCOPED_TRACE(entry.name);
    QLineEdit* edit = Edit(entry.name);
    ASSERT_NE(edit, nullptr);
    // A setting's tab is found by its catalog group name among the tab captions.
    const int tab = static_cast<int>(groups.indexOf(QString::fromUtf8(entry.group)));
    EXPECT_TRUE(tabs->widget(tab)->isAncestorOf(edit));
    auto* explanation = Find<QLabel>(std::string("说明_") + entry.name);
    ASSERT_NE(explanation, nullptr);
    EXPECT_TRUE(explanation->text().contains(QString::fromUtf8(entry.name)));
    EXPECT_TRUE(explanation->text().contains(QString::fromUtf8(entry.explanation)));
    const bool secret = entry.kind == ombrix::SettingKind::Secret;
    EXPECT_EQ(edit->echoMode(), secret ? QLineEdit::Password : QLineEdit::Normal);
    // Only file, program and model-folder settings get a chooser button; every other kind must
    // have none.
    const bool chosen = entry.kind == ombrix::SettingKind::File ||
                        entry.kind == ombrix::SettingKind::Program ||
                        entry.kind == ombrix::SettingKind::AsrModel;
    EXPECT_EQ(Find<QPushButton>(std::string("按钮_选择_") + entry.name) != nullptr, chosen);
    EXPECT_FALSE(edit->isReadOnly());
  }
  // These three must be masked whatever their catalog kind says.
  for (const char* name : {"YoudaoAppKey", "YoudaoAppSecret", "SiteSessionCookie"})
    EXPECT_EQ(Edit(name)->echoMode(), QLineEdit::Password) << name;
  for (const QString& group : groups) {
    // Only these three tabs have a test button.
    const bool checkable = group == "翻译" || group == "图片转文字" || group == "关于与更新";
    EXPECT_EQ(Find<QPushButton>("按钮_测试_" + group.toStdString()) != nullptr, checkable)
        << group.toStdString();
  }
  // The window shows the path of the file it edits.
  EXPECT_TRUE(Find<QLabel>("标签_文件")->text().contains(QString::fromStdString(path_.string())));
}

TEST_F(SettingsWindowTest, EveryCaptionIsShownWholeOnEveryTab) {
  Open();
  auto* tabs = Find<QTabWidget>("选项卡_设置");
  ASSERT_NE(tabs, nullptr);
  for (int i = 0; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    EXPECT_EQ(ombrix::testkit::CutControls(tabs->widget(i)), "") << tabs->tabText(i).toStdString();
  }
  EXPECT_EQ(ombrix::testkit::CutControls(window_), "");
}

TEST_F(SettingsWindowTest, SavingChangesOnlyTheChangedValuesAndKeepsTheFilePrivate) {
  // Comments, CRLF line ends, an unknown key, the same key twice, a blank line of spaces, a quoted
  // value, a line without '=' and no final line end. Everything here except one value must survive
  // a save.
  const std::string before =
      "# 我的设置（手写）\r\n"
      "; 旧的地址\r\n"
      "[ombrix]\r\n"
      "SomethingNewer = keep me  \r\n"
      "YoudaoAppKey=oldkey\r\n"
      "   \r\n"
      "AdminContact = \"QQ 123\"\r\n"
      "YoudaoAppKey =  stillold  \r\n"
      "garbage without equals\r\n"
      "LinkCaption=链接";
  Write(before);
  fs::permissions(path_, fs::perms(0644));
  Open();
  // Of the two YoudaoAppKey lines, the last one is shown; surrounding blanks and the quotes around
  // AdminContact are removed.
  EXPECT_EQ(Edit("YoudaoAppKey")->text(), QStringLiteral("stillold"))
      << "the line the programs read";
  EXPECT_EQ(Edit("AdminContact")->text(), QStringLiteral("QQ 123"));
  EXPECT_EQ(Edit("LinkCaption")->text(), QStringLiteral("链接"));

  Type("YoudaoAppKey", QStringLiteral("0ae24b0c2c9def2c"));
  Type("MscAppId", QStringLiteral("5f1a2b3c"));
  Click("按钮_保存");
  EXPECT_TRUE(prompts_->records.empty());
  EXPECT_TRUE(Closed()) << "saved, the window goes";

  // Only the last YoudaoAppKey line changes: the text after '=' is replaced and the spacing before
  // '=' is kept. The missing final line end is added as CRLF, matching the file, and the new
  // MscAppId goes at the end. Every other byte stays as it was.
  EXPECT_EQ(ReadFile(path_),
            "# 我的设置（手写）\r\n"
            "; 旧的地址\r\n"
            "[ombrix]\r\n"
            "SomethingNewer = keep me  \r\n"
            "YoudaoAppKey=oldkey\r\n"
            "   \r\n"
            "AdminContact = \"QQ 123\"\r\n"
            "YoudaoAppKey =0ae24b0c2c9def2c\r\n"
            "garbage without equals\r\n"
            "LinkCaption=链接\r\n"
            "MscAppId=5f1a2b3c\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The file was 0644 before the save and must be owner-only afterwards.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"ombrix.ini"});
  EXPECT_EQ(ombrix::Setting("YoudaoAppKey"), "0ae24b0c2c9def2c");
  EXPECT_EQ(ombrix::Setting("MscAppId"), "5f1a2b3c");
}

TEST_F(SettingsWindowTest, TheRecognitionEngineIsChosenFromAList) {
  Write("OcrEngine=tesseract\n");
  Open();
  auto* list = Find<QComboBox>("组合框_OcrEngine");
  ASSERT_NE(list, nullptr);
  // The list replaces the edit field. Index 1 stores "neural", and index 0 ("自动") stores an empty
  // value.
  EXPECT_FALSE(Edit("OcrEngine")->isVisible()) << "the list stands for the value";
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  EXPECT_EQ(items, (QStringList{"自动", "神经网络", "Tesseract"}));
  EXPECT_EQ(list->currentText(), QStringLiteral("Tesseract"));
  list->setCurrentIndex(1);
  Click("按钮_保存");
  EXPECT_EQ(ombrix::Setting("OcrEngine"), "neural");
  list->setCurrentIndex(0);
  Click("按钮_保存");
  EXPECT_EQ(ombrix::Setting("OcrEngine"), "");
}

TEST_F(SettingsWindowTest, AReadOnlyFolderLosesNothing) {
  const std::string before = "# mine\nYoudaoAppKey=oldkey\nUnknown=1\n";
  Write(before);
  {
    ombrix::testkit::ReadOnlyFolder readOnly(dir_);
    Open();
    Type("YoudaoAppKey", QStringLiteral("newkey"));
    Click("按钮_保存");
    // The refusal is one message, owned by the settings window, and the window stays open.
    ASSERT_EQ(prompts_->records.size(), 1u);
    const auto& told = prompts_->records[0];
    EXPECT_EQ(told.title, QStringLiteral("提示信息"));
    EXPECT_TRUE(told.text.startsWith(QStringLiteral("设置没有保存：无法写入文件夹 ") +
                                     QString::fromStdString(dir_.string()) +
                                     QStringLiteral("（没有写入权限）")))
        << told.text.toStdString();
    EXPECT_TRUE(told.text.contains(QStringLiteral("原来的设置文件没有改动，窗口里填写的内容还在")));
    EXPECT_EQ(told.owner, window_.data());
    EXPECT_FALSE(Closed()) << "the window stays with what was typed";
    EXPECT_EQ(Edit("YoudaoAppKey")->text(), QStringLiteral("newkey"));
    EXPECT_FALSE(Find<QLabel>("标签_状态")->text().isEmpty());
    // The file is byte for byte as before.
    EXPECT_EQ(ReadFile(path_), before);
    readOnly.Lift();
  }
  // Checked after the block, once the folder can be listed again.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"ombrix.ini"})
      << "no half-written file beside it";
  // Once the folder can be written, the same window saves what it kept.
  Click("按钮_保存");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(ReadFile(path_), "# mine\nYoudaoAppKey=newkey\nUnknown=1\n");
}

// A read-only settings file in a folder that takes files was blamed on the folder.
TEST_F(SettingsWindowTest, AReadOnlyFileIsNamedNotItsFolder) {
  const std::string before = "YoudaoAppKey=oldkey\n";
  Write(before);
  // As root, permission bits do not stop writes. The folder and file are therefore given to an
  // ordinary id, and the filesystem uid switches to it for the save; setfsuid(0) switches back
  // right after.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Root writes any file: the check runs with an ordinary user's rights.
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    ::setfsuid(65534);
  }
  ::chmod(path_.c_str(), 0400);
  Open();
  Type("YoudaoAppKey", QStringLiteral("newkey"));
  Click("按钮_保存");
  if (root) ::setfsuid(0);
  ::chmod(path_.c_str(), 0600);
  ASSERT_EQ(prompts_->records.size(), 1u);
  const QString told = prompts_->records[0].text;
  EXPECT_TRUE(told.startsWith(QStringLiteral("设置没有保存：设置文件 ") +
                              QString::fromStdString(path_.string()) +
                              QStringLiteral(" 是只读的，不能改写。")))
      << told.toStdString();
  // The message must name the file only, never the folder.
  EXPECT_FALSE(told.contains(QStringLiteral("文件夹"))) << told.toStdString();
  EXPECT_FALSE(Closed());
  EXPECT_EQ(ReadFile(path_), before);
}

TEST_F(SettingsWindowTest, AFileThatCannotBeReadIsNeverReplaced) {
  fs::create_directories(path_);  // a folder where the file should be: nothing can read it
  setenv("OMBRIX_CONFIG", path_.c_str(), 1);
  Open();
  // Saving stays disabled while the file cannot be read.
  EXPECT_FALSE(Find<QPushButton>("按钮_保存")->isEnabled());
  EXPECT_TRUE(Find<QLabel>("标签_状态")->text().startsWith(QStringLiteral("无法读取设置文件")));
  Type("MscAppId", QStringLiteral("x"));
  window_->close();
  EXPECT_TRUE(Closed());
  // Closing after typing asks nothing, because there is nowhere to save.
  EXPECT_TRUE(prompts_->records.empty()) << "nothing to offer to save";
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsWindowTest, ASettingTheEnvironmentDecidesIsShownReadOnlyWithWhy) {
  Write("YoudaoApiUrl=http://127.0.0.1:1/file-api\n");
  setenv("YoudaoApiUrl", "http://127.0.0.1:1/env-api", 1);
  setenv("YoudaoAppSecret", kSecret, 1);
  Open();
  QLineEdit* url = Edit("YoudaoApiUrl");
  // The environment value wins over the file value and is what the field shows.
  EXPECT_EQ(url->text(), QStringLiteral("http://127.0.0.1:1/env-api")) << "what the programs use";
  EXPECT_TRUE(url->isReadOnly());
  auto* note = Find<QLabel>("标签_环境_YoudaoApiUrl");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("环境变量 YoudaoApiUrl")));
  EXPECT_TRUE(note->text().contains(QStringLiteral("比设置文件优先")));
  EXPECT_TRUE(Edit("YoudaoAppSecret")->isReadOnly());
  EXPECT_EQ(Edit("YoudaoAppSecret")->echoMode(), QLineEdit::Password);
  // A setting not set in the environment gets no note.
  EXPECT_EQ(Find<QLabel>("标签_环境_YoudaoAppKey"), nullptr);

  QTest::keyClicks(url, QStringLiteral("xyz"));
  // Typing into a read-only field leaves it unchanged.
  EXPECT_EQ(url->text(), QStringLiteral("http://127.0.0.1:1/env-api"));
  Type("AdminContact", QStringLiteral("QQ 1"));
  Click("按钮_保存");
  EXPECT_TRUE(Closed());
  // The file keeps its own YoudaoApiUrl, and the environment values are never copied into it.
  EXPECT_EQ(ReadFile(path_), "YoudaoApiUrl=http://127.0.0.1:1/file-api\nAdminContact=QQ 1\n")
      << "the environment's values are not written into the file";
}

TEST_F(SettingsWindowTest, AModelFolderIsCheckedBeforeItIsTaken) {
  // Writes a one-byte file at each relative path and returns the folder path.
  auto make = [&](const std::string& folder, std::initializer_list<const char*> files) {
    for (const char* f : files) {
      fs::create_directories((dir_ / folder / f).parent_path());
      std::ofstream(dir_ / folder / f) << "x";
    }
    return QString::fromStdString((dir_ / folder).string());
  };
  // The good folder has these four files. The bad one has none of them, and the refusal names
  // "声学模型".
  const QString good = make("zh-model", {"am/mdef", "am/means", "zh.lm.bin", "zh.dict"});
  const QString bad = make("not-a-model", {"readme.txt"});
  Open();
  // The chooser will answer with this folder.
  prompts_->fileAnswers = {bad};
  Click("按钮_选择_AsrModel_zh_cn");
  ASSERT_EQ(prompts_->OfKind(QStringLiteral("chooseFolder")).size(), 1u);
  const auto told = prompts_->OfKind(QStringLiteral("message"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].text.startsWith(QStringLiteral("没有采用这个文件夹")));
  EXPECT_TRUE(told[0].text.contains(QStringLiteral("声学模型")));
  EXPECT_TRUE(Edit("AsrModel_zh_cn")->text().isEmpty());

  prompts_->fileAnswers = {good};
  Click("按钮_选择_AsrModel_zh_cn");
  EXPECT_EQ(Edit("AsrModel_zh_cn")->text(), good);
  // Still one message: accepting the good folder adds none.
  EXPECT_EQ(prompts_->OfKind(QStringLiteral("message")).size(), 1u);
  Click("按钮_保存");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(ombrix::Setting("AsrModel_zh_cn"), good.toStdString());
}

// Each case has one invalid value typed in a fresh window. Saving must give one message that
// starts with the setting's label and "填写得不对：" and contains the reason. The tab holding that field
// must be shown, no file may be created, and Cancel must close the window.
TEST_F(SettingsWindowTest, AValueThatCannotWorkIsRefusedAndNothingIsWritten) {
  fs::create_directories(dir_ / "empty");
  const struct {
    const char* setting;
    QString typed;
    const char* why;
  } cases[] = {
      {"AsrModel_cantonese", QString::fromStdString((dir_ / "empty").string()), "缺少"},
      {"OcrServiceUrl", QStringLiteral("ftp://127.0.0.1/aidemo"), "不是 http 或 https 开头的地址"},
      {"OcrLanguages", QStringLiteral("chi sim"), "语言名只能由"},
      {"LamePath", QStringLiteral("bin/lame"), "请填写完整路径"},
      {"AboutSponsorPicture", QString::fromStdString((dir_ / "none.png").string()), "文件不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Open();
    // Cleared per case, because exactly one message is expected each time.
    prompts_->records.clear();
    Type(c.setting, c.typed);
    Click("按钮_保存");
    ASSERT_EQ(prompts_->records.size(), 1u);
    EXPECT_TRUE(prompts_->records[0].text.startsWith(
        QString::fromStdString(ombrix::SettingLabel(c.setting)) + QStringLiteral("填写得不对：")))
        << prompts_->records[0].text.toStdString();
    EXPECT_TRUE(prompts_->records[0].text.contains(QString::fromUtf8(c.why)));
    EXPECT_FALSE(Closed());
    const auto* entry = ombrix::FindSettingEntry(c.setting);
    EXPECT_EQ(
        Find<QTabWidget>("选项卡_设置")->tabText(Find<QTabWidget>("选项卡_设置")->currentIndex()),
        QString::fromUtf8(entry->group))
        << "the window shows the field to correct";
    // No settings file existed before, and a refused save must not create one.
    EXPECT_FALSE(fs::exists(path_));
    Click("按钮_取消");
    EXPECT_TRUE(Closed());
  }
}

TEST_F(SettingsWindowTest, ClosingWithChangesAsksWhetherToSave) {
  // Answering no leaves LinkCaption unset; answering yes writes "home".
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "yes" : "no");
    Open();
    Type("LinkCaption", QStringLiteral("home"));
    prompts_->records.clear();
    prompts_->questionAnswers = {save};
    window_->close();
    ASSERT_EQ(prompts_->records.size(), 1u);
    EXPECT_EQ(prompts_->records[0].text, QStringLiteral("设置已经修改，是否保存？"));
    EXPECT_TRUE(Closed());
    EXPECT_EQ(ombrix::Setting("LinkCaption"), save ? "home" : "");
  }
  // An unchanged window closes without asking.
  Open();
  prompts_->records.clear();
  window_->close();
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(prompts_->records.empty()) << "nothing changed, nothing asked";
}

// A line edit holds 32767 characters unless told otherwise: a longer value
// was cut, the window took the cut value for a change, asked whether to save
// and, with the default answer, wrote the cut value.
TEST_F(SettingsWindowTest, AValueLongerThanALineEditHoldsIsKeptWhole) {
  // The cookie is 40008 characters; the contact is 32769, two past what a line edit holds by
  // default.
  const std::string cookie = "session=" + std::string(40000, 'c');
  const std::string contact = std::string(32767, '7') + "89";
  const std::string before = "SiteSessionCookie=" + cookie + "\nAdminContact=" + contact + "\n";
  Write(before);
  Open();
  EXPECT_EQ(Edit("SiteSessionCookie")->text().size(), static_cast<qsizetype>(cookie.size()));
  // Nothing counts as changed right after opening. The loaded yes answer must therefore stay
  // unused, and the file must stay as written.
  EXPECT_FALSE(window_->HasChanges());
  prompts_->questionAnswers = {true};
  window_->close();
  EXPECT_TRUE(Closed());
  EXPECT_TRUE(prompts_->records.empty()) << "nothing changed, nothing asked";
  EXPECT_EQ(ReadFile(path_), before);

  // Saving another value, and the long one edited, keep every character.
  Open();
  Type("LinkCaption", QStringLiteral("home"));
  // Moves the cursor to the end without selecting, so the "0" is appended and the contact becomes
  // 32770 characters.
  Edit("AdminContact")->end(false);
  QTest::keyClicks(Edit("AdminContact"), QStringLiteral("0"));
  Click("按钮_保存");
  EXPECT_TRUE(Closed());
  EXPECT_EQ(ReadFile(path_),
            "SiteSessionCookie=" + cookie + "\nAdminContact=" + contact + "0\nLinkCaption=home\n");
}

TEST_F(SettingsWindowTest, TheTranslationTestAsksWithWhatIsTypedWithoutSaving) {
  LoopbackServer api;
  api.OnRequest(&TranslationAnswer);
  Open();
  Type("YoudaoApiUrl", QString::fromStdString(api.Url("/api")));
  Type("YoudaoAppKey", QString::fromLatin1(kKey));
  Click("按钮_测试_翻译");
  // Without the secret, the test refuses before any request and names the missing field.
  EXPECT_EQ(api.RequestCount(), 0u) << "the secret is missing: nothing is sent";
  EXPECT_EQ(Find<QLabel>("标签_测试_翻译")->text(),
            QStringLiteral("请先填写：应用密钥（YoudaoAppSecret）"));

  Type("YoudaoAppSecret", QString::fromLatin1(kSecret));
  Click("按钮_测试_翻译");
  EXPECT_EQ(TestResult("翻译"), QStringLiteral("测试成功：你好 → EN:你好"));
  ASSERT_EQ(api.RequestCount(), 1u);
  const ReceivedRequest request = api.Request(0);
  // The sample text is "你好", percent-encoded, and it is translated to "EN".
  EXPECT_EQ(Field(request.body, "q"), "%E4%BD%A0%E5%A5%BD");
  EXPECT_EQ(Field(request.body, "to"), "EN");
  // Only the sign travels; the secret itself is not in the body.
  EXPECT_EQ(request.body.find(kSecret), std::string::npos);

  Type("YoudaoAppKey", QStringLiteral("ffffffffffffffff"));
  Click("按钮_测试_翻译");
  EXPECT_EQ(TestResult("翻译"), QStringLiteral("翻译服务返回错误码 108：应用ID无效，请检查应用ID"));

  // Nothing on screen or told holds a secret, and testing saved nothing.
  for (QLabel* label : window_->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QString::fromLatin1(kSecret)));
    EXPECT_FALSE(label->text().contains(QString::fromLatin1(kKey)));
  }
  for (const auto& record : prompts_->records)
    EXPECT_FALSE(record.text.contains(QString::fromLatin1(kSecret)));
  // Testing never creates the settings file.
  EXPECT_FALSE(fs::exists(path_));
}

// An address typed without http:// got "请先填写", though it was filled: a
// host gets https:// (when tested and when saved), anything else is told
// what is wrong with it.
TEST_F(SettingsWindowTest, AnAddressWithoutItsSchemeIsCompletedOrToldWhatIsWrong) {
  LoopbackServer tls({.tls = true});
  Open();
  Type("YoudaoAppKey", QString::fromLatin1(kKey));
  Type("YoudaoAppSecret", QString::fromLatin1(kSecret));
  // "youdao" is not taken as a host, so it gets the "不是网址" message instead of a request.
  Type("YoudaoApiUrl", QStringLiteral("youdao"));
  Click("按钮_测试_翻译");
  EXPECT_TRUE(Find<QLabel>("标签_测试_翻译")
                  ->text()
                  .startsWith(QStringLiteral("接口地址（YoudaoApiUrl）填写得不对：不是网址")))
      << Find<QLabel>("标签_测试_翻译")->text().toStdString();

  // Sent over https: the stand-in's certificate, trusted by no one, says so.
  Type("YoudaoApiUrl", QStringLiteral("127.0.0.1:%1/api").arg(tls.Port()));
  Click("按钮_测试_翻译");
  EXPECT_TRUE(TestResult("翻译").startsWith(
      QStringLiteral("服务器 127.0.0.1:%1 的证书不被信任").arg(tls.Port())))
      << Find<QLabel>("标签_测试_翻译")->text().toStdString();
  EXPECT_TRUE(tls.WaitForTlsFailures(1));

  Type("YoudaoApiUrl", QStringLiteral("openapi.youdao.com/api"));
  Type("AdminDocumentUrl", QStringLiteral("gitee.com/u/raw/master/admin.txt"));
  Click("按钮_保存");
  EXPECT_TRUE(prompts_->records.empty());
  EXPECT_TRUE(Closed());
  EXPECT_EQ(ombrix::Setting("YoudaoApiUrl"), "https://openapi.youdao.com/api");
  EXPECT_EQ(ombrix::Setting("AdminDocumentUrl"), "https://gitee.com/u/raw/master/admin.txt");
}

TEST_F(SettingsWindowTest, TheAdminDocumentAndOcrTestsSayWhatTheAddressAnswered) {
  LoopbackServer site;
  // Routes by target: /admin carries a version block, /plain carries none, a POST to /aidemo
  // succeeds, /refuses returns errno 1, and anything else gets 404.
  site.OnRequest([](const ReceivedRequest& r) {
    if (r.target == "/admin")
      return Reply::Status(200, "<ADMIN文字转语音>最新版本=\"5.1\"</ADMIN文字转语音>");
    if (r.target == "/plain") return Reply::Status(200, "<html>hello</html>");
    if (r.target == "/aidemo" && r.method == "POST")
      return Reply::Status(
          200,
          R"({"errno":0,"msg":"success","data":{"words_result":[{"words":"你好"},{"words":"Ombrix"}]}})");
    if (r.target == "/refuses") return Reply::Status(200, R"({"errno":1,"msg":"error"})");
    return Reply::Status(404, "not here");
  });
  const struct {
    const char* setting;
    const char* path;
    const char* group;
    const char* told;
  } cases[] = {
      {"AdminDocumentUrl", "/admin", "关于与更新", "读取成功，最新版本 5.1"},
      {"AdminDocumentUrl", "/plain", "关于与更新", "读到了内容，但里面没有 <ADMIN文字转语音> 段"},
      {"AdminDocumentUrl", "/missing", "关于与更新", "服务器回答 HTTP 404，没有读到管理文档"},
      {"OcrServiceUrl", "/aidemo", "图片转文字", "测试成功，识别出：你好 Ombrix"},
      {"OcrServiceUrl", "/refuses", "图片转文字", "识别服务回答：error"},
      {"OcrServiceUrl", "/missing", "图片转文字", "这个地址的回答不像识别服务（HTTP 404）"},
  };
  Open();
  // One window serves every case; Type replaces the address each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Type(c.setting, QString::fromStdString(site.Url(c.path)));
    Click(std::string("按钮_测试_") + c.group);
    EXPECT_EQ(TestResult(c.group), QString::fromUtf8(c.told));
  }
  // Only the OCR test posts. Its image field is percent-decoded, then base64-decoded, and must
  // begin with FF D8. The Cookie header must match the pattern.
  for (const ReceivedRequest& r : site.Requests()) {
    if (r.method != "POST") continue;
    // The form the image-to-text window sends, with a JPEG picture in it.
    EXPECT_EQ(r.body.rfind("type=webimage&image=data:image/png;base64,", 0), 0u);
    const std::string base64 =
        QByteArray::fromPercentEncoding(
            QByteArray::fromStdString(
                Field(r.body, "image").substr(std::strlen("data:image/png;base64,"))))
            .toStdString();
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(base64)).left(2),
              QByteArray("\xFF\xD8"));
    EXPECT_TRUE(
        QString::fromStdString(r.Header("Cookie")).contains(QRegularExpression("^BAIDUID=\\d+$")));
  }
  // No whole answer: what went wrong is said, not a bare "网络连接失败".
  LoopbackServer tlsSite({.tls = true});
  Type("AdminDocumentUrl", QString::fromStdString(tlsSite.Url("/admin")));
  Click("按钮_测试_关于与更新");
  EXPECT_EQ(TestResult("关于与更新"),
            QStringLiteral("服务器 127.0.0.1:%1 的证书不被信任（不是发给这个主机的，或签发者不可信），"
                           "为安全起见没有连接，没有读到管理文档")
                .arg(tlsSite.Port()));
  // The server is started and destroyed only to get a port with nothing listening, so the
  // connection is refused.
  int port = 0;
  {
    LoopbackServer gone;  // nothing listens there once it is gone
    port = gone.Port();
  }
  Type("OcrServiceUrl", QStringLiteral("http://127.0.0.1:%1/aidemo").arg(port));
  Click("按钮_测试_图片转文字");
  EXPECT_EQ(TestResult("图片转文字"),
            QStringLiteral("连不上服务器 127.0.0.1:%1（网络不通，或者服务器没有开），识别服务没有回答")
                .arg(port));

  // With an empty address, the message appears without any request.
  Type("AdminDocumentUrl", QString());
  Click("按钮_测试_关于与更新");
  EXPECT_EQ(Find<QLabel>("标签_测试_关于与更新")->text(), QStringLiteral("没有填写管理文档地址"));
}

TEST_F(SettingsWindowTest, ATestRunsOffTheWindowThreadAndClosingTheWindowStopsIt) {
  LoopbackServer silent;
  silent.Script(Reply::Silence());
  Open();
  Type("AdminDocumentUrl", QString::fromStdString(silent.Url("/admin")));
  Click("按钮_测试_关于与更新");
  // The click has returned while the server has not answered.
  ASSERT_TRUE(silent.WaitForRequests(1));
  EXPECT_EQ(Find<QLabel>("标签_测试_关于与更新")->text(), QStringLiteral("正在测试…"));
  EXPECT_FALSE(Find<QPushButton>("按钮_测试_关于与更新")->isEnabled());
  Type("AdminContact", QStringLiteral("QQ 5"));
  EXPECT_EQ(Edit("AdminContact")->text(), QStringLiteral("QQ 5")) << "the window still takes input";

  const auto started = std::chrono::steady_clock::now();
  // Cancel while the request hangs must close the window within 10 s.
  Click("按钮_取消");
  EXPECT_TRUE(Closed());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "the request was stopped, not waited out (its stall limit is 30 s)";
}

TEST_F(SettingsWindowTest, OpenSettingsShowsOneWindowAtTheAskedSetting) {
  // Installs the opener that OpenSettings uses. The window is created as a child of the owner.
  ombrix::InstallSettingsWindow();
  QWidget owner;
  owner.show();
  ombrix::OpenSettings(&owner, "AsrModel_zh_cn");
  window_ = owner.findChild<SettingsWindow*>();
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->isWindow());
  auto* tabs = Find<QTabWidget>("选项卡_设置");
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("语音识别"));
  EXPECT_EQ(window_->focusWidget(), Edit("AsrModel_zh_cn"));

  // A second call reuses the window and moves to the other setting's tab and field.
  ombrix::OpenSettings(&owner, "YoudaoAppKey");
  EXPECT_EQ(owner.findChildren<SettingsWindow*>().size(), 1) << "one settings window at a time";
  EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("翻译"));
  EXPECT_EQ(window_->focusWidget(), Edit("YoudaoAppKey"));

  // An unknown setting falls back to the first tab.
  ombrix::OpenSettings(&owner, "NoSuchSetting");
  EXPECT_EQ(tabs->currentIndex(), 0);
  window_->close();
  EXPECT_TRUE(Closed());
}

}  // namespace
