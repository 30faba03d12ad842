/*
 * Tests how the admin document is read, how versions and web addresses are judged, and how the
 * start-up read swaps the launcher for an update window. The StartupCheck fixture points
 * AdminDocumentUrl at a LoopbackServer, sets a contact, shows a FakeLauncher and records prompts
 * instead of showing them. Each test scripts the server's reply before Load, which starts the read
 * and waits for it to end. Results are checked through the launcher's visibility, the update
 * windows found among the top-level widgets, and the recorded prompts. TearDown deletes every
 * update window and resets the environment and the current admin info, so no case leaks into the
 * next.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "cut_controls.h"
#include "loopback_server.h"
#include "recording_prompts.h"
#include "remote/admin_info.h"
#include "remote/remote_tools.h"
#include "remote/update_window.h"
#include "shown_literally.h"
#include "text/text.h"

using ombrix::AdminInfo;
using ombrix::Gbk;
using ombrix::UpdateWindow;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::Reply;

namespace {

// A UTF-8 document with the six entries in an unusual order and spacing.
std::string Document(const std::string& version, const std::string& addresses,
                     const std::string& notes = "修复若干问题|新增翻译") {
  // The "9.9" before the block and the "99" in a second block are decoys: a reader that takes
  // either one fails the first test. Entries are separated by a space, by \r\n, or by nothing at
  // all, as with the quote directly before 更新说明.
  return "前面的文字 最新版本=\"9.9\"\n<ADMIN文字转语音>\n"
         "软件公告=\"欢迎使用\" 关于软件=\"本软件免费\"\r\n"
         "最新版本=\"" +
         version + "\"更新说明=\"" + notes +
         "\"\n"
         "更新地址=\"" +
         addresses +
         "\"\n留言地址=\"https://code.example/u/r/raw/master/fb\"\n"
         "</ADMIN文字转语音>\n<ADMIN文字转语音>最新版本=\"99\"</ADMIN文字转语音>";
}

// ---- reading the document ----------------------------------------------------------

TEST(AdminDocument, ReadsTheSixValuesOfTheFirstBlockOnly) {
  // Every document in these tests is passed through Gbk before parsing, the same way the values it
  // should yield are.
  const AdminInfo info = ombrix::ParseAdminDocument(
      Gbk(Document("5.1", "https://pan.example/a,https://lanzou.example/b")));
  // Only "5.1" passes: it sits in the first block, after the outside "9.9" and before the second
  // block's "99".
  EXPECT_EQ(info.latestVersion, "5.1");
  EXPECT_EQ(info.updateNotes, Gbk("修复若干问题|新增翻译"));
  EXPECT_EQ(info.aboutText, Gbk("本软件免费"));
  EXPECT_EQ(info.updateAddresses, "https://pan.example/a,https://lanzou.example/b");
  EXPECT_EQ(info.feedbackAddress, "https://code.example/u/r/raw/master/fb");
  EXPECT_EQ(info.notice, Gbk("欢迎使用"));
}

TEST(AdminDocument, MissingQuotedAndOutsideEntries) {
  struct Case {
    const char* document;  // UTF-8
    const char* version;
    const char* notice;
  };
  // Entries outside the block are ignored. A value ends at its first closing quote, so
  // "他说\"你好\"\"" gives "他说" and the parse still reaches version 6. Spaces inside quotes are kept.
  // A block without its closing tag, an HTML page and an empty body all give empty values.
  const Case cases[] = {
      {"<ADMIN文字转语音>软件公告=\"x\"</ADMIN文字转语音>", "", "x"},
      {"最新版本=\"6\"<ADMIN文字转语音></ADMIN文字转语音>软件公告=\"after\"", "", ""},
      {"<ADMIN文字转语音>软件公告=\"他说\"你好\"\"最新版本=\"6\"</ADMIN文字转语音>", "6", "他说"},
      {"<ADMIN文字转语音>最新版本=\" 5.1 \"</ADMIN文字转语音>", " 5.1 ", ""},
      {"<ADMIN文字转语音>最新版本=\"6\"", "", ""},
      {"<html><body>404 Not Found</body></html>", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const AdminInfo info = ombrix::ParseAdminDocument(Gbk(c.document));
    EXPECT_EQ(info.latestVersion, c.version) << c.document;
    EXPECT_EQ(info.notice, Gbk(c.notice)) << c.document;
  }
}

TEST(AdminDocument, VersionsAreReadAsNumbersAgainstFivePointZero) {
  struct Case {
    const char* text;  // UTF-8
    float value;
    bool newer;
  };
  // Expected reading: leading blanks are skipped and full-width digits, points and plus signs
  // count as ASCII. The number ends at the first character that cannot continue it, so "5.2b"
  // gives 5.2 and "5e" gives 5. A leading letter gives 0. "5.0.3" has the value 5.0 yet is still
  // newer, because of its third part.
  const Case cases[] = {
      {"5.0", 5.0f, false},
      {"", 0.0f, false},
      {"5.01", 5.01f, true},
      {"5.1", 5.1f, true},
      {"6", 6.0f, true},
      {"10.0", 10.0f, true},
      {"5.0.3", 5.0f, true},
      {"5.0.0", 5.0f, false},
      {"5.0.0.1", 5.0f, true},
      {"4.9.9", 4.9f, false},
      {"５．０．３", 5.0f, true},
      {"v5.1", 0.0f, false},
      {"５．１", 5.1f, true},
      {"\t 5.2b", 5.2f, true},
      {"4.99", 4.99f, false},
      {"-6", -6.0f, false},
      {"＋７", 7.0f, true},
      {"5e1", 50.0f, true},
      {"5e", 5.0f, false},
      {".", 0.0f, false},
      {"1e99", INFINITY, true},
      {"版本5.1", 0.0f, false},
      // Beyond a float: too small is 0 and too large infinity, however it is written.
      {"1e-99", 0.0f, false},
      {"0.0000000000000000000000000000000000000000000000000016", 0.0f, false},
      {"100000000000000000000000000000000000000000000000000e-10", INFINITY, true},
      {"0.00001e50", INFINITY, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ombrix::VersionValue(Gbk(c.text)), c.value) << c.text;
    EXPECT_EQ(ombrix::IsNewerThanProgram(Gbk(c.text)), c.newer) << c.text;
  }
}

// A published "5.0.3" read as 5.0 offered no update: the parts after the
// second point count too, each as a whole number, once the numbers before
// them are equal (the plain "5.01" < "5.1" order stays).
TEST(AdminDocument, VersionsWithMorePartsAreComparedPartByPart) {
  // Once the first two numbers are equal, the parts after the second point count as whole numbers,
  // so 9 < 10. The first two are still one decimal, so "5.01" < "5.1" and "5.1" equals "5.10". A
  // part with a leading letter or no digits ("v5.0.4", "5.0.x") never counts as newer, while
  // trailing letters after digits ("5.0.4beta") are ignored.
  const struct {
    const char* current;
    const char* latest;
    bool newer;
  } cases[] = {
      {"5.0", "5.0.3", true},       {"5.0.3", "5.0", false},    {"5.0.3", "5.0.3", false},
      {"5.0.9", "5.0.10", true},    {"5.0.10", "5.0.9", false}, {"5.0.3", "5.1", true},
      {"5.1", "5.0.9", false},      {"5.0.3", "5.0.3.1", true}, {"5.0", "5.0.0.0", false},
      {"5.01", "5.1", true},        {"5.1", "5.10", false},     {"5.0.3", "v5.0.4", false},
      {"5.0.3", "5.0.4beta", true}, {"5.0.3", "5.0.x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ombrix::IsNewerVersion(c.current, c.latest), c.newer)
        << c.current << " -> " << c.latest;
}

// Only http and https with a host pass, the scheme in either case, and a port and query are
// allowed.
TEST(AdminDocument, OnlyWebAddressesMayBeOpened) {
  for (const char* good :
       {"http://pan.example/s/1", "https://pan.example", "HTTPS://A.example:8443/x?y=1"})
    EXPECT_TRUE(ombrix::IsWebAddress(good)) << good;
  // Rejected: other schemes, bare paths, an empty host, a user without a host, and any space,
  // whether leading or inside.
  for (const char* bad :
       {"", "file:///home/user/x.sh", "/usr/bin/xterm", "C:\\Windows\\calc.exe",
        "javascript:alert(1)", "ftp://pan.example/x", "http://", "https:///path",
        " https://pan.example", "https://pan.example/a b", "mailto:a@b", "http://user@/x"})
    EXPECT_FALSE(ombrix::IsWebAddress(bad)) << bad;
}

// ---- start-up and the update window --------------------------------------------------

// Stands in for the launcher: records whether its close steps ran.
class FakeLauncher : public QWidget {
 protected:
  // Counting closeEvent calls lets a test tell a launcher that was closed from one that was only
  // hidden.
  void closeEvent(QCloseEvent* event) override {
    ++closeSteps;
    event->accept();
  }

 public:
  int closeSteps = 0;
};

// The code under test creates update windows without handing them back, so they are found by
// scanning the top-level widgets with qobject_cast.
std::vector<UpdateWindow*> UpdateWindows() {
  std::vector<UpdateWindow*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* u = qobject_cast<UpdateWindow*>(w)) found.push_back(u);
  return found;
}

class StartupCheck : public ::testing::Test {
 protected:
  // Tests that loop over cases call SetUp again, so this must cope with being run twice and
  // restore anything a case unset.
  void SetUp() override {
    setenv("AdminDocumentUrl", site_.Url("/u/admin/raw/master/admin.txt").c_str(), 1);
    // The contact appears in the address-error message, as "QQ：123456789".
    setenv("AdminContact", "123456789", 1);
    launcher_.show();
  }
  void TearDown() override {
    // A leftover window from this test would change the UpdateWindows() counts in the next one.
    for (UpdateWindow* u : UpdateWindows()) delete u;
    unsetenv("AdminDocumentUrl");
    unsetenv("AdminContact");
    ombrix::SetCurrentAdminInfo({});
  }
  // Starts the start-up read, which leaves the launcher up, and waits for
  // the document.
  void Load() {
    // LoadAdminInfo is expected to return true once the read starts. qWaitFor keeps the event loop
    // running for up to 20 s until the read is over.
    EXPECT_TRUE(ombrix::LoadAdminInfo(&launcher_));
    ASSERT_TRUE(QTest::qWaitFor([] { return !ombrix::AdminInfoLoading(); }, 20000));
  }
  LoopbackServer site_;
  FakeLauncher launcher_;
  // Records messages and URL openings as entries with a kind, title, text and owner. openUrlResult
  // sets what opening a URL reports back.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
};

TEST_F(StartupCheck, ANewerVersionOpensTheUpdateWindowInTheLaunchersPlace) {
  // A full-width "５．１" must still count as newer and bring up the update window.
  site_.Script(
      Reply::Status(200, Document("５．１", "https://pan.example/a,https://lanzou.example/b")));
  Load();
  ASSERT_EQ(site_.RequestCount(), 1u);
  EXPECT_EQ(site_.Request(0).method, "GET");
  EXPECT_EQ(site_.Request(0).target, "/u/admin/raw/master/admin.txt");
  // The launcher is hidden rather than closed; the closing test below shows why that matters.
  EXPECT_TRUE(launcher_.isHidden());
  EXPECT_EQ(ombrix::CurrentAdminInfo().aboutText, Gbk("本软件免费"));
  const auto windows = UpdateWindows();
  ASSERT_EQ(windows.size(), 1u);
  UpdateWindow* update = windows[0];
  EXPECT_TRUE(update->isVisible());
  EXPECT_EQ(update->windowTitle(), QStringLiteral("软件更新"));
  EXPECT_EQ(update->size(), QSize(352, 196));
  // No prompt is expected, because both addresses are valid.
  EXPECT_TRUE(prompts_->records.empty());
}

TEST_F(StartupCheck, NoUpdateWindowWithoutANewerVersionOrADocument) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // Every case either announces no newer version or gives no readable document, so the launcher
  // must stay up.
  const Case cases[] = {
      {"same version",
       [this] { site_.Script(Reply::Status(200, Document("5.0", "https://a.example"))); }},
      {"5.0.0",
       [this] { site_.Script(Reply::Status(200, Document("5.0.0", "https://a.example"))); }},
      {"v5.1", [this] { site_.Script(Reply::Status(200, Document("v5.1", "https://a.example"))); }},
      {"no version entry",
       [this] {
         site_.Script(Reply::Status(200, "<ADMIN文字转语音>软件公告=\"x\"</ADMIN文字转语音>"));
       }},
      {"garbage",
       [this] {
         // The body holds a NUL, so its length comes from sizeof minus the terminator; built from
         // the pointer alone, the string would stop at the NUL.
         site_.Script(Reply::Status(200, std::string("\xff\xfe\x00garbage<ADMIN",
                                                     sizeof "\xff\xfe\x00garbage<ADMIN" - 1)));
       }},
      {"a 404 page", [this] { site_.Script(Reply::Status(404, "<html>Not Found</html>")); }},
      {"cut off", [this] { site_.Script(Reply::Status(200, Document("6", "x")).CutAfter(40)); }},
      {"unreachable",
       [] {
         // A server that is stopped right away gives an address that nobody listens on.
         LoopbackServer gone;
         const std::string url = gone.Url("/raw/admin.txt");
         gone.Stop();
         setenv("AdminDocumentUrl", url.c_str(), 1);
       }},
      {"no address set", [] { unsetenv("AdminDocumentUrl"); }},
  };
  // TearDown does not run between cases, so only SetUp renews the environment, which the "no
  // address set" case removes.
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    SCOPED_TRACE(c.what);
    Load();
    EXPECT_TRUE(launcher_.isVisible()) << c.what;
    EXPECT_TRUE(UpdateWindows().empty()) << c.what;
  }
  // After the last case, with no address set, the stored values are all empty.
  EXPECT_TRUE(ombrix::CurrentAdminInfo().aboutText.empty()) << "unreadable: six empty values";
}

// Version "6" is newer than the program, so windows built from this info offer an update.
AdminInfo WithUpdate(const std::string& notes, const std::string& addresses) {
  AdminInfo info;
  info.latestVersion = "6";
  info.updateNotes = Gbk(notes);
  info.updateAddresses = addresses;
  return info;
}

// A document past its limit (a 3 GB one took 6.2 GB at start-up) is not read
// on: nothing of it is taken, stderr and 关于软件 say why, and so does the
// settings window's check; one at the limit is read.
TEST_F(StartupCheck, ADocumentPastItsLimitIsNotReadAndSaysSo) {
  const std::string url = site_.Url("/u/admin/raw/master/admin.txt");
  // Bytes are generated on demand, so the 3 GiB reply (3ull << 30) never has to be held in memory;
  // the offset is ignored.
  const auto fill = [](std::uint64_t, char* out, std::size_t size) {
    std::fill(out, out + size, 'x');
  };
  // Both a sized body and a chunked one, in 64 KiB pieces, must be cut off at the limit.
  for (const bool chunked : {false, true}) {
    Reply huge = Reply::Generated(200, 3ull << 30, fill);
    if (chunked) huge.Chunked(64 * 1024);
    site_.Script(huge);
    const auto start = std::chrono::steady_clock::now();
    const AdminInfo info = ombrix::FetchAdminInfo(url);
    // The ten-second bound means reading has to stop at the limit instead of taking in all 3 GiB.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(info.latestVersion, "");
    EXPECT_NE(info.problem.find(Gbk("管理文档：服务器")), std::string::npos);
    EXPECT_NE(ombrix::AboutText(info).find(Gbk("的回答太大（超过 1 MB），没有读取")),
              std::string::npos)
        << ombrix::AboutText(info);
  }
  site_.Script(Reply::Generated(200, 3ull << 30, fill));
  // The settings window's check reports the oversized reply with the same wording.
  const std::string told = ombrix::AdminDocumentCheckText(ombrix::CheckAdminDocument(url));
  EXPECT_NE(told.find(Gbk("的回答太大（超过 1 MB），没有读取")), std::string::npos);

  // At the limit, with its block at the end: read.
  std::string document = Document("5.1", "https://pan.example/a");
  // Leading spaces pad the document to exactly kLargestAdminDocumentBytes, with the closing tag as
  // the last byte. A reader that stopped even one byte short would lose the block.
  document.insert(0, std::string(ombrix::kLargestAdminDocumentBytes - document.size(), ' '));
  site_.Script(Reply::Status(200, document));
  const AdminInfo read = ombrix::FetchAdminInfo(url);
  EXPECT_EQ(read.latestVersion, "5.1");
  EXPECT_EQ(read.problem, "");
}

TEST_F(StartupCheck, NotesShowOneLinePerPiece) {
  struct Case {
    const char* notes;
    QString caption;
  };
  // Each "|" starts a new line. A trailing empty piece is dropped ("修复|"), a leading one is kept
  // as an empty first line, and empty notes give an empty caption.
  const Case cases[] = {{"a|b|c", QStringLiteral("a\nb\nc")},
                        {"修复|", QStringLiteral("修复")},
                        {"|第二行", QStringLiteral("\n第二行")},
                        {"", QString()}};
  for (const Case& c : cases) {
    UpdateWindow update(WithUpdate(c.notes, "https://a.example"), [] {});
    auto* label = update.findChild<QLabel*>(QStringLiteral("标签1"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), c.caption) << c.notes;
    // The notes lie inside the 352-pixel window, with the design's margin.
    auto* area = update.findChild<QAbstractScrollArea*>();
    ASSERT_NE(area, nullptr);
    // The 8-pixel margin on each side fits the width: 8 + 336 + 8 = 352.
    EXPECT_EQ(area->geometry(), QRect(8, 8, 336, 80));
  }
}

// The notes come from a document on the network: its tags are text.
TEST_F(StartupCheck, NotesAreShownAsWrittenNeverAsMarkup) {
  const char* notes =
      "<b>修复</b>若干问题|<img src=\"/usr/share/pixmaps/debian-logo.png\">新增<i>翻译</i>";
  UpdateWindow update(WithUpdate(notes, "https://a.example"), [] {});
  update.show();
  auto* label = update.findChild<QLabel*>(QStringLiteral("标签1"));
  ASSERT_NE(label, nullptr);
  // The "|" still becomes a line break while every tag stays literal text.
  EXPECT_EQ(
      label->text(),
      QStringLiteral(
          "<b>修复</b>若干问题\n<img src=\"/usr/share/pixmaps/debian-logo.png\">新增<i>翻译</i>"));
  EXPECT_TRUE(ombrix::testkit::ShownLiterally(label));
}

TEST_F(StartupCheck, LongNotesStayInsideTheWindowAndScroll) {
  const char* notes =
      "1. 新增设置窗口，所有服务地址和密钥都可以在窗口里填写，不用再手工修改配置文件了|2. "
      "对话框中文|"
      "3. 翻译出错时显示错误码|4. 识别更准|5. 修复录音机|6. 修复转换|7. 更快启动|8. 第八行说明";
  UpdateWindow update(WithUpdate(notes, "https://a.example"), [] {});
  update.show();
  EXPECT_EQ(ombrix::testkit::CutControls(&update), "");
  auto* label = update.findChild<QLabel*>(QStringLiteral("标签1"));
  ASSERT_NE(label, nullptr);
  // UpdateNotesCaption is the same conversion that the window's label uses.
  EXPECT_EQ(label->text(), ombrix::UpdateNotesCaption(Gbk(notes))) << "every line is there";
  auto* area = update.findChild<QAbstractScrollArea*>();
  ASSERT_NE(area, nullptr) << "long notes scroll";
  EXPECT_TRUE(update.rect().contains(area->geometry()));
  // A maximum above zero means the text is taller than the visible part of the area.
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "eight lines are more than the area shows";
  EXPECT_LE(label->width(), area->viewport()->width()) << "long lines wrap instead of running off";
}

TEST_F(StartupCheck, EachButtonOpensItsOwnDownloadPage) {
  // Created on the heap and left for TearDown to delete.
  auto* update =
      new UpdateWindow(WithUpdate("x", "https://pan.example/s/1,http://lanzou.example/b"), [] {});
  update->Start();
  auto* baidu = update->findChild<QPushButton*>(QStringLiteral("按钮1"));
  auto* lanzou = update->findChild<QPushButton*>(QStringLiteral("按钮2"));
  ASSERT_TRUE(baidu && lanzou);
  EXPECT_EQ(baidu->text(), QStringLiteral("百度网盘"));
  EXPECT_EQ(lanzou->text(), QStringLiteral("蓝奏网盘"));
  EXPECT_EQ(baidu->geometry(), QRect(40, 106, 96, 40));
  EXPECT_EQ(lanzou->geometry(), QRect(200, 106, 96, 40));
  // The buttons are clicked in reverse order, so the record order shows that each button opened
  // its own address.
  QTest::mouseClick(lanzou, Qt::LeftButton);
  QTest::mouseClick(baidu, Qt::LeftButton);
  const auto urls = prompts_->OfKind(QStringLiteral("url"));
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0].text, QStringLiteral("http://lanzou.example/b"));
  EXPECT_EQ(urls[1].text, QStringLiteral("https://pan.example/s/1"));
  EXPECT_TRUE(prompts_->OfKind(QStringLiteral("message")).empty());
}

TEST_F(StartupCheck, NoAddressesGiveTheContactMessageAndDisabledButtons) {
  site_.Script(Reply::Status(200, Document("6", "")));
  Load();
  ASSERT_EQ(UpdateWindows().size(), 1u);
  UpdateWindow* update = UpdateWindows()[0];
  const auto messages = prompts_->OfKind(QStringLiteral("message"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("提示"));
  // The lines are joined with \r\n, and the contact comes from AdminContact.
  EXPECT_EQ(messages[0].text, QStringLiteral("更新地址错误！\r\n请联系管理\r\nQQ：123456789"));
  EXPECT_EQ(messages[0].owner, update);
  EXPECT_FALSE(update->findChild<QPushButton*>(QStringLiteral("按钮1"))->isEnabled());
  EXPECT_FALSE(update->findChild<QPushButton*>(QStringLiteral("按钮2"))->isEnabled());
}

// The contact is shown once with its kind: "QQ：" stands before a bare number
// only, never before a contact that already says what it is.
TEST(UpdateWindowText, TheContactIsNamedOnce) {
  // The contact is trimmed, "QQ：" is added only before a bare number, and an empty contact drops
  // the last line.
  const struct {
    const char* contact;
    const char* told;
  } cases[] = {
      {"123456789", "更新地址错误！\r\n请联系管理\r\nQQ：123456789"},
      {" 123456789 ", "更新地址错误！\r\n请联系管理\r\nQQ：123456789"},
      {"QQ 123456789", "更新地址错误！\r\n请联系管理\r\nQQ 123456789"},
      {"QQ：123456789", "更新地址错误！\r\n请联系管理\r\nQQ：123456789"},
      {"微信：ombrix", "更新地址错误！\r\n请联系管理\r\n微信：ombrix"},
      {"", "更新地址错误！\r\n请联系管理"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ombrix::AddressErrorText(QString::fromUtf8(c.contact)), QString::fromUtf8(c.told))
        << c.contact;
}

// Without a browser a click did nothing visible: the address is shown instead.
TEST_F(StartupCheck, WithoutABrowserTheAddressIsShownToCopy) {
  // Opening a URL now reports failure, as it would without a browser.
  prompts_->openUrlResult = false;
  UpdateWindow update(WithUpdate("x", "https://pan.example/s/1,http://lanzou.example/b"), [] {});
  update.Start();
  QTest::mouseClick(update.findChild<QPushButton*>(QStringLiteral("按钮2")), Qt::LeftButton);
  ASSERT_EQ(prompts_->OfKind(QStringLiteral("url")).size(), 1u) << "the browser was asked";
  const auto messages = prompts_->OfKind(QStringLiteral("message"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("没有找到能打开网页的浏览器")))
      << messages[0].text.toStdString();
  // The message ends with the address, so it can be copied by hand.
  EXPECT_TRUE(messages[0].text.endsWith(QStringLiteral("\r\nhttp://lanzou.example/b")));
  EXPECT_EQ(messages[0].owner, &update);
}

TEST_F(StartupCheck, AddressesThatAreNotWebPagesAreRefused) {
  struct Case {
    const char* addresses;
    const char* which;         // the button clicked
    const char* expectedText;  // start of the message
  };
  // A missing address, such as a second one that was never given or an empty piece before the
  // comma, gives the address-error message. A non-web address is refused without asking the
  // browser.
  const Case cases[] = {
      {"https://pan.example/only", "按钮2", "更新地址错误！"},
      {",https://lanzou.example", "按钮1", "更新地址错误！"},
      {"file:///home/user/.bashrc,x", "按钮1", "下载地址不是 http 或 https 网址"},
      {"https://a.example,/usr/bin/xterm", "按钮2", "下载地址不是 http 或 https 网址"},
      {"javascript:alert(1),x", "按钮1", "下载地址不是 http 或 https 网址"},
  };
  for (const Case& c : cases) {
    prompts_->records.clear();
    UpdateWindow update(WithUpdate("x", c.addresses), [] {});
    update.Start();
    QTest::mouseClick(update.findChild<QPushButton*>(QString::fromUtf8(c.which)), Qt::LeftButton);
    EXPECT_TRUE(prompts_->OfKind(QStringLiteral("url")).empty()) << c.addresses;
    const auto messages = prompts_->OfKind(QStringLiteral("message"));
    ASSERT_EQ(messages.size(), 1u) << c.addresses;
    EXPECT_TRUE(messages[0].text.startsWith(QString::fromUtf8(c.expectedText))) << c.addresses;
    EXPECT_EQ(messages[0].owner, &update);
  }
}

TEST_F(StartupCheck, ClosingTheUpdateWindowEndsTheRunWithoutTheLaunchersCloseSteps) {
  site_.Script(Reply::Status(200, Document("6", "https://a.example")));
  Load();
  QPointer<UpdateWindow> update = UpdateWindows().at(0);
  // The default ending quits the event loop; a timer ends a hung loop with 99.
  QTimer::singleShot(0, update, [update] { update->close(); });
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  // deleteLater only takes effect when its DeferredDelete events are handled. Once exec has
  // returned, they must be sent here, or the QPointer would stay set.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(update.isNull()) << "the window is gone";
  // A close event on the launcher would run its close steps, and the test expects those steps
  // never to run.
  EXPECT_EQ(launcher_.closeSteps, 0) << "the launcher is not closed, so its cache stays";
  EXPECT_TRUE(launcher_.isHidden());
}

// "检测更新" said "已经是最新版本了" beside an announced newer version: that
// version's window comes (back) instead, one only.
TEST_F(StartupCheck, TheUpdateButtonNeverCallsANewerVersionUpToDate) {
  // "5.0.3" has the same value as the program's version but a newer third part, so the check must
  // treat it as newer. The second click must bring back the same window rather than make another
  // one.
  ombrix::AdminInfo info;
  info.latestVersion = "5.0.3";
  info.updateAddresses = "https://pan.example/s/1";
  ombrix::SetCurrentAdminInfo(info);
  launcher_.show();
  for (int click = 1; click <= 2; ++click) {
    ombrix::ShowUpdateCheck(&launcher_);
    EXPECT_TRUE(prompts_->OfKind(QStringLiteral("message")).empty()) << click;
    ASSERT_EQ(UpdateWindows().size(), 1u) << click;
    EXPECT_TRUE(UpdateWindows()[0]->isVisible());
    EXPECT_TRUE(launcher_.isHidden());
  }
}

// ---- the read goes on while the launcher is up ----------------------------------------

TEST_F(StartupCheck, TheLauncherStaysUpWhateverTheServerDoesAndClosingItEndsTheRead) {
  // At one byte a second, a body over 500 bytes would take well over eight minutes, so the read is
  // still running when the checks happen.
  const std::string body = Document("6", "https://a.example") + std::string(500, ' ');
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const struct {
    const char* what;
    Reply reply;
  } cases[] = {
      {"silent", Reply::Silence()},
      {"trickling a byte a second",
       Reply::Raw(head + body).Trickle(1, std::chrono::milliseconds(1000), head.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    site_.Script(c.reply);
    // The same server may have served an earlier case, so the test waits for one request beyond
    // those already counted.
    const size_t asked = site_.RequestCount();
    EXPECT_TRUE(ombrix::LoadAdminInfo(&launcher_));
    EXPECT_TRUE(launcher_.isVisible());
    EXPECT_TRUE(ombrix::AdminInfoLoading());
    ASSERT_TRUE(site_.WaitForRequests(asked + 1));
    // The launcher works meanwhile; its update button says the read is under way.
    ombrix::ShowUpdateCheck(&launcher_);
    ASSERT_EQ(prompts_->records.size(), 1u);
    EXPECT_EQ(prompts_->records[0].text, QStringLiteral("正在读取最新版本信息，请稍后再试。"));
    prompts_->records.clear();

    // Closing the launcher must end the read at once. The 200 ms wait gives any late result time
    // to show a window or store a version.
    launcher_.close();
    EXPECT_FALSE(ombrix::AdminInfoLoading()) << "closing the launcher ends the read";
    QTest::qWait(200);
    EXPECT_TRUE(UpdateWindows().empty());
    EXPECT_TRUE(ombrix::CurrentAdminInfo().latestVersion.empty());
  }
}

TEST_F(StartupCheck, ANewerVersionArrivingLaterReplacesTheLauncherThen) {
  // The 300 ms delay lets LoadAdminInfo return, with the launcher still up, before the document
  // arrives.
  site_.Script(
      Reply::Status(200, Document("6", "https://a.example")).After(std::chrono::milliseconds(300)));
  EXPECT_TRUE(ombrix::LoadAdminInfo(&launcher_));
  EXPECT_TRUE(launcher_.isVisible());
  EXPECT_TRUE(UpdateWindows().empty());
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdateWindows().empty(); }, 20000));
  EXPECT_TRUE(UpdateWindows()[0]->isVisible());
  EXPECT_TRUE(launcher_.isHidden());
  EXPECT_EQ(ombrix::CurrentAdminInfo().aboutText, Gbk("本软件免费"));
}

// Closing the update window ends the run: a tool window in use is left to
// finish, and the update takes the launcher's place when that window closes.
TEST_F(StartupCheck, ANewerVersionWaitsForTheOpenToolWindowToClose) {
  site_.Script(Reply::Status(200, Document("6", "https://a.example")));
  // The hidden launcher and the shown plain widget stand for a tool window in use. The version is
  // stored at once, but the window waits.
  launcher_.hide();
  QWidget tool;
  tool.show();
  Load();
  QTest::qWait(100);
  EXPECT_TRUE(UpdateWindows().empty());
  EXPECT_TRUE(tool.isVisible());
  EXPECT_EQ(ombrix::CurrentAdminInfo().latestVersion, "6");

  tool.close();
  // Showing the launcher again is the signal that lets the waiting update window take its place.
  launcher_.show();  // what a tool window's close does
  ASSERT_TRUE(QTest::qWaitFor([] { return !UpdateWindows().empty(); }, 5000));
  EXPECT_TRUE(UpdateWindows()[0]->isVisible());
  EXPECT_TRUE(launcher_.isHidden());
}

}  // namespace
