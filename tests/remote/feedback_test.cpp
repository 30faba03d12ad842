/*
 * Tests the feedback feature in two layers: first the helpers that check input, build the stored
 * content and the form body, parse entries, read the token and compare sites; then a
 * FeedbackWindow run against a FakeCodeSite on a loopback server. The fixture points the window at
 * the fake site through the SiteLoginUrl and SiteSessionCookie environment variables, seeds the
 * store with two entries, and collects the window's prompts in prompts_. Each window test opens
 * the window and waits on Busy() until the list is read, then submits by clicking the button and
 * waiting again. Assertions check the requests the server recorded, the stored file, the list rows
 * and the outcome label. Looping tests call SetUp() again for each case so every case starts from
 * the seeded store and settings.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>

#include "cut_controls.h"
#include "fake_code_site.h"
#include "find_child.h"
#include "net/winhttp.h"
#include "recording_prompts.h"
#include "remote/admin_info.h"
#include "remote/feedback_store.h"
#include "remote/feedback_window.h"
#include "remote/remote_tools.h"
#include "text/text.h"
#include "ui/settings_opener.h"

using ombrix::FeedbackWindow;
using ombrix::Gbk;
using ombrix::testkit::FakeCodeSite;
using ombrix::testkit::FormField;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::PercentDecode;
using ombrix::testkit::Reply;

namespace {

// ---- the pieces of a submission --------------------------------------------------

// The limits are told in characters ("200字"), and a Chinese character is one.
TEST(FeedbackInput, ChecksComeInTheirOrderAndCountCharacters) {
  // Builds count copies of Gbk("中"), so a limit can be checked in characters while the byte size
  // printed on failure is larger.
  const auto chinese = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Gbk("中");
    return text;
  };
  // 20 and 200 are the contact and message limits; the 21 and 201 strings are one character past
  // them.
  const std::string ascii20(20, 'a'), ascii21(21, 'a'), ascii200(200, 'a'), ascii201(201, 'a');
  struct Case {
    std::string contact, message;
    const char* problem;  // UTF-8, "" when it passes
  };
  // The order of the checks, read from these cases: empty contact, empty message, message too
  // long, contact too long. The last case has both lengths over their limits and expects the
  // message problem. Mixed text counts characters: chinese(10) plus 10 ASCII letters is 20 and
  // passes.
  const Case cases[] = {
      {"", "", "联系方式不能为空"},
      {"", "hi", "联系方式不能为空"},
      {"qq", "", "留言内容不能为空"},
      {ascii20, "hi", ""},
      {chinese(11), "hi", ""},
      {chinese(20), "hi", ""},
      {chinese(10) + ascii20.substr(10), "hi", ""},
      {ascii21, "hi", "联系方式不能超过20字"},
      {chinese(21), "hi", "联系方式不能超过20字"},
      {"qq", chinese(101), ""},
      {"qq", chinese(120), ""},
      {"qq", chinese(200), ""},
      {"qq", ascii200, ""},
      {"qq", chinese(100) + ascii200.substr(100), ""},
      {"qq", chinese(201), "留言内容不能超过200字"},
      {"qq", ascii201, "留言内容不能超过200字"},
      {"qq", chinese(200) + "a", "留言内容不能超过200字"},
      {ascii21, chinese(201), "留言内容不能超过200字"},
  };
  // An empty expected problem means the input passes; the failure output shows both byte sizes.
  for (const Case& c : cases)
    EXPECT_EQ(ombrix::FeedbackInputProblem(c.contact, c.message), Gbk(c.problem))
        << c.contact.size() << " / " << c.message.size() << " bytes";
}

TEST(FeedbackForm, ContentAndBodyByteForByte) {
  // Double quotes in the contact become single quotes, and the new entry is followed by CRLF and
  // the closing marker.
  const std::string content = ombrix::FeedbackContent("", Gbk("小\"明\""), Gbk("你好 世界"));
  EXPECT_EQ(content, Gbk("<feedback>txt={tel=\"小'明'\",data=\"你好 世界\"};\r\n</feedback>"));
  // Existing entries are kept as they are, and the new entry follows them directly, with no line
  // break between.
  EXPECT_EQ(ombrix::FeedbackContent("txt={tel=\"a\",data=\"b\"};", "c", "d"),
            "<feedback>txt={tel=\"a\",data=\"b\"};txt={tel=\"c\",data=\"d\"};\r\n</feedback>");
  // Fields go in this fixed order with eol_crlf=false. The token is percent-encoded ("ab+/="
  // becomes "ab%2B%2F%3D"), and in the content a space becomes %20, CRLF becomes %0D%0A, and the
  // Chinese text is sent as UTF-8 bytes.
  EXPECT_EQ(
      ombrix::FeedbackFormBody("ab+/=",
                               Gbk("<feedback>txt={tel=\"1\",data=\"你好 世界\"};\r\n</feedback>")),
      "utf8=%E2%9C%93&_method=put&authenticity_token=ab%2B%2F%3D"
      "&commit_message=&last_commit=&eol_crlf=false&content="
      "%3Cfeedback%3Etxt%3D%7Btel%3D%221%22%2Cdata%3D%22%E4%BD%A0%E5%A5%BD%20%E4%B8%96%E7%95%8C"
      "%22%7D%3B%0D%0A%3C%2Ffeedback%3E");
  // "/raw/" is replaced left to right without overlap. In "/u/raw/raw/master/raw/x" the first
  // match uses up its closing slash, so the second "raw" is kept and the last one becomes "edit".
  EXPECT_EQ(ombrix::FeedbackEditAddress("https://site.example/u/raw/raw/master/raw/x"),
            "https://site.example/u/edit/raw/master/edit/x");
}

// Markers match in any letter case. A missing data field gives an empty message. An entry with
// neither contact nor message, like "txt={  };", ends the list. A "};" inside the data cuts that
// entry short, so its data has no closing quote and reads as empty.
TEST(FeedbackForm, EntriesAreReadUpToTheFirstEmptyOne) {
  struct Case {
    const char* block;  // UTF-8
    std::vector<std::pair<std::string, std::string>> rows;
  };
  const Case cases[] = {
      {"txt={tel=\"a\",data=\"一\"};\r\ntxt={tel=\"b\",data=\"二\"};\r\nTXT={tel=\"c\",data=\"三\"}"
       ";",
       {{"a", "一"}, {"b", "二"}, {"c", "三"}}},
      {"txt={tel=\"a\"};txt={tel=\"b\",data=\"x\"};", {{"a", ""}, {"b", "x"}}},
      {"txt={tel=\"a\",data=\"x\"};txt={  };txt={tel=\"c\",data=\"z\"};", {{"a", "x"}}},
      {"txt={tel=\"a\",data=\"看};这里\"};\r\ntxt={tel=\"b\",data=\"y\"};",
       {{"a", ""}, {"b", "y"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto entries = ombrix::ParseFeedbackEntries(Gbk(c.block));
    // Asserted first so that the loop below never indexes past the expected rows.
    ASSERT_EQ(entries.size(), c.rows.size()) << c.block;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].contact, Gbk(c.rows[i].first)) << c.block;
      EXPECT_EQ(entries[i].message, Gbk(c.rows[i].second)) << c.block;
    }
  }
}

TEST(FeedbackForm, EntriesAreThoseTextBetweenAllCollects) {
  // Blocks made of markers in any case, blanks, and two-byte characters whose
  // second byte looks like a marker's letter, brace or the letter t.
  const char* pieces[] = {"txt={",    "TXT={",      "tXt={",      "};",       "}",
                          ";",        "tel=\"a\",", "data=\"b\"", " ",        "\xA1\xA1",
                          "\x81\x74", "\x81\x7D",   "\x95\x54",   "\xB0\x7B", "\x81\x78\x74={",
                          "\xD6\xD0", "x",          "\r\n"};
  // The fixed seed makes all 3000 random blocks the same on every run, so a failing block can be
  // reproduced from the printed text.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string block;
    // Between 0 and 39 pieces, so empty blocks are tried too.
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) block += pieces[rng() % std::size(pieces)];
    std::vector<std::string> expected;
    // The parser must agree entry by entry with TextBetweenAll on the "txt={" / "};" spans, and
    // with TextBetween for each entry's tel and data fields.
    ombrix::TextBetweenAll(block, "txt={", "};", expected);
    const auto entries = ombrix::ParseFeedbackEntries(block);
    ASSERT_EQ(entries.size(), expected.size()) << block;
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].contact, ombrix::TextBetween(expected[i], "tel=\"", "\"")) << block;
      ASSERT_EQ(entries[i].message, ombrix::TextBetween(expected[i], "data=\"", "\"")) << block;
    }
  }
}

// The token is taken from the csrf-token meta only when it stands in the head. Metas placed in the
// body, a page with no metas and an empty page all give "".
TEST(FeedbackForm, TokenComesFromTheTwoMetaElementsOfTheHead) {
  struct Case {
    const char* page;
    const char* token;
  };
  const Case cases[] = {
      {"<html><head><meta content=\"authenticity_token\" name=\"csrf-param\" />"
       "<meta content=\"a/b+c=\" name=\"csrf-token\" /></head></html>",
       "a/b+c="},
      {"<html><head><title>x</title></head><body>no metas</body></html>", ""},
      {"<html><head></head><body><meta content=\"authenticity_token\" name=\"csrf-param\" />"
       "<meta content=\"late\" name=\"csrf-token\" /></body></html>",
       ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ombrix::CsrfTokenFromPage(c.page), c.token) << c.page;
}

// Scheme and host compare without regard to case, and an explicit :443 equals the https default.
// Another host, http, port 8443, a host that only begins with the login host, a file URL and an
// empty URL are all refused.
TEST(FeedbackForm, TheLoginCookieGoesOnlyToTheLoginSite) {
  const std::string login = "https://code.example/login";
  EXPECT_TRUE(ombrix::SameSiteAsLogin("https://code.example/u/r/edit/master/f", login));
  EXPECT_TRUE(ombrix::SameSiteAsLogin("HTTPS://Code.Example:443/u/r/edit/f", login));
  for (const char* other : {"https://evil.example/u/r/edit/f", "http://code.example/u/r/edit/f",
                            "https://code.example:8443/u/edit/f",
                            "https://code.example.evil.example/e", "file:///code.example/edit", ""})
    EXPECT_FALSE(ombrix::SameSiteAsLogin(other, login)) << other;
  // With no login site set, no address matches.
  EXPECT_FALSE(ombrix::SameSiteAsLogin("https://code.example/edit", "")) << "no login site set";
}

// ---- the window against the site ----------------------------------------------------

class FeedbackWindowTest : public ::testing::Test {
 protected:
  // Runs before each test and again at the start of each case in the looping tests. It resets the
  // settings the window reads and stores two entries, which appear as rows 1 and 2.
  void SetUp() override {
    setenv("SiteLoginUrl", site_.LoginUrl().c_str(), 1);
    setenv("SiteSessionCookie", FakeCodeSite::kSessionCookie, 1);
    site_.SetStore(
        "<feedback>txt={tel=\"老王\",data=\"很好用\"};\r\ntxt={tel=\"li@mail\",data=\"能加日语吗\"}"
        ";\r\n"
        "</feedback>");
  }
  // Clears the settings, the shared site cookies and the admin info so that nothing carries over
  // into the next test.
  void TearDown() override {
    unsetenv("SiteLoginUrl");
    unsetenv("SiteSessionCookie");
    ombrix::SiteCookies().clear();
    ombrix::SetCurrentAdminInfo({});
  }
  // Builds the window on the given store address and looks up the controls by object name. It then
  // waits for the first list read, so every test starts with the list filled or failed.
  void Open(const std::string& storeUrl) {
    window_ = std::make_unique<FeedbackWindow>(storeUrl);
    window_->show();
    contact_ = Find<QLineEdit>("编辑框_联系方式");
    message_ = Find<QPlainTextEdit>("编辑框_留言内容");
    list_ = Find<QTreeView>("超级列表框1");
    outcome_ = Find<QLabel>("标签_提示");
    ASSERT_TRUE(contact_ && message_ && list_ && outcome_);
    Settle();
  }
  // Waits until the list is read and no submission is under way.
  void Settle() {
    // Busy() is false only once the list is read and no submission runs; 20 seconds is the limit.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_->Busy(); }, 20000));
  }
  void Open() { Open(site_.StoreUrl()); }
  template <class T = QWidget>
  T* Find(const char* name) {
    return ombrix::testkit::Find<T>(window_.get(), name);
  }
  // Clicks the real button rather than calling a method, so the same path a user takes is tested;
  // it then waits until the submission is done.
  void Submit(const QString& contact, const QString& message) {
    contact_->setText(contact);
    message_->setPlainText(message);
    QTest::mouseClick(Find<QPushButton>("按钮1"), Qt::LeftButton);
    Settle();
  }
  // Reads the first three columns of each row as text: the row number, the contact and the
  // message.
  std::vector<QStringList> Rows() const {
    std::vector<QStringList> rows;
    const QAbstractItemModel* model = list_->model();
    for (int i = 0; i < model->rowCount(); ++i) {
      QStringList row;
      for (int c = 0; c < 3; ++c) row << model->index(i, c).data().toString();
      rows.push_back(row);
    }
    return rows;
  }
  // Keeps only the POSTs; in these tests the only POSTs are the edits.
  std::vector<ombrix::testkit::ReceivedRequest> Posts() {
    std::vector<ombrix::testkit::ReceivedRequest> posts;
    for (const auto& r : site_.Server().Requests())
      if (r.method == "POST") posts.push_back(r);
    return posts;
  }

  // Members are destroyed in reverse order, so window_ goes before site_ and the window's requests
  // end before its server does.
  FakeCodeSite site_;
  // Collects each prompt the window raises (kind, title, text, owner), and answers questions from
  // questionAnswers.
  ombrix::testkit::ScopedRecordingPrompts prompts_;
  std::unique_ptr<FeedbackWindow> window_;
  QLineEdit* contact_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QTreeView* list_ = nullptr;
  QLabel* outcome_ = nullptr;
};

TEST_F(FeedbackWindowTest, OpensWithItsControlsAndTheMessagesSoFar) {
  ombrix::AdminInfo info;
  info.feedbackAddress = site_.StoreUrl();
  ombrix::SetCurrentAdminInfo(info);
  // Made through the factory that reads feedbackAddress from the admin info, rather than through
  // Open().
  window_.reset(static_cast<FeedbackWindow*>(ombrix::NewFeedbackWindow()));
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("使用留言"));
  EXPECT_EQ(window_->size(), QSize(380, 444));
  struct Control {
    const char* name;
    QRect place;
    const char* caption;
  };
  const Control controls[] = {
      {"标签2", {8, 8, 48, 24}, "留言人："},
      {"编辑框_联系方式", {54, 8, 138, 24}, nullptr},
      {"标签1", {208, 8, 88, 24}, "您所反馈的建议："},
      {"编辑框_留言内容", {8, 32, 288, 144}, nullptr},
      {"按钮1", {312, 72, 56, 56}, "提交"},
      {"标签_提示", {0, 72, 376, 56}, nullptr},
      {"超级列表框1", {8, 184, 360, 224}, nullptr},
  };
  for (const Control& c : controls) {
    QWidget* w = Find(c.name);
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->geometry(), c.place) << c.name;
    if (c.caption) {
      EXPECT_EQ(w->property("text").toString(), QString::fromUtf8(c.caption)) << c.name;
    }
  }
  EXPECT_TRUE(Find("标签_提示")->isHidden());
  auto* list = Find<QTreeView>("超级列表框1");
  ASSERT_EQ(list->model()->columnCount(), 3);
  const QStringList headers{QStringLiteral("ID"), QStringLiteral("留言人"),
                            QStringLiteral("反馈建议")};
  // 30 + 100 + 208 = 338 pixels, which fits in the list's 360-pixel width.
  const int widths[] = {30, 100, 208};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list->model()->headerData(i, Qt::Horizontal).toString(), headers[i]);
    EXPECT_EQ(list->columnWidth(i), widths[i]);
  }
  // Set by hand because Open() was not used, so that Rows() can read this list.
  list_ = list;
  Settle();
  EXPECT_EQ(Rows(),
            (std::vector<QStringList>{{"1", "老王", "很好用"}, {"2", "li@mail", "能加日语吗"}}));
  window_->show();
  // CutControls gives "" when no caption is clipped.
  EXPECT_EQ(ombrix::testkit::CutControls(window_.get()), "") << "every caption shown whole";
}

TEST_F(FeedbackWindowTest, ASubmissionRewritesTheStoreTheWayTheSiteExpects) {
  Open();
  Submit(QStringLiteral("小\"明\""), QStringLiteral("希望支持 {粤语}\n谢谢"));
  EXPECT_TRUE(prompts_->records.empty());
  ASSERT_EQ(site_.Edits(), 1);

  const auto requests = site_.Server().Requests();
  // open: store; submit: store, login page, edit; then the store read back,
  // which is also the list.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].target, FakeCodeSite::kRawPath);
  EXPECT_EQ(requests[4].Header("Cache-Control"), "no-cache") << "the store as it is now";
  EXPECT_EQ(requests[2].target, "/login");
  // The login page gets the configured cookie exactly as it is set.
  EXPECT_EQ(requests[2].Header("Cookie"), FakeCodeSite::kSessionCookie);
  EXPECT_EQ(requests[2].Header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/49.0.2623.221 Safari/537.36 SE 2.X MetaSr 1.0");
  const auto& post = requests[3];
  EXPECT_EQ(post.target, FakeCodeSite::kEditPath);
  // The page's _site_session value replaces the configured one, and user_locale is added from the
  // page's second Set-Cookie.
  EXPECT_EQ(post.Header("Cookie"), "_site_session=refreshed; user_locale=zh-CN")
      << "the login cookie merged with what the page set";
  EXPECT_EQ(post.Header("Referer"), site_.Server().Url(FakeCodeSite::kEditPath));
  // Compares only the part before the content; the token "Tk+9/aZ=" must arrive as
  // "Tk%2B9%2FaZ%3D".
  EXPECT_EQ(post.body.substr(0, post.body.find("&content=")),
            "utf8=%E2%9C%93&_method=put&authenticity_token=Tk%2B9%2FaZ%3D"
            "&commit_message=&last_commit=&eol_crlf=false");
  EXPECT_NE(post.body.find("%7B%E7%B2%A4%E8%AF%AD%7D%0D%0A%E8%B0%A2"), std::string::npos)
      << "{ and the line break escaped, the Chinese text as UTF-8";
  // The contact's double quotes are now single quotes, and the "\n" typed in the message is stored
  // as "\r\n".
  EXPECT_EQ(site_.Store(),
            "<feedback>txt={tel=\"老王\",data=\"很好用\"};\r\ntxt={tel=\"li@mail\",data="
            "\"能加日语吗\"};\r\n"
            "txt={tel=\"小'明'\",data=\"希望支持 {粤语}\r\n谢谢\"};\r\n</feedback>");

  EXPECT_TRUE(outcome_->isVisible());
  EXPECT_EQ(outcome_->text(), QStringLiteral("恭喜！已提交成功,我们会及时处理"));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  // The new row is numbered 3 and shows the message with its CRLF.
  EXPECT_EQ(rows[2], (QStringList{"3", "小'明'", "希望支持 {粤语}\r\n谢谢"}));
  EXPECT_EQ(contact_->text(), QStringLiteral("小\"明\"")) << "the boxes keep their texts";
}

TEST_F(FeedbackWindowTest, TheFirstEntryFollowsTheOpeningMarkerDirectly) {
  // Only blanks lie between the markers; after the submission they are gone and the entry follows
  // "<feedback>" directly.
  site_.SetStore("<feedback>  </feedback>");
  Open();
  EXPECT_TRUE(Rows().empty());
  Submit(QStringLiteral("qq123"), QStringLiteral("first"));
  EXPECT_EQ(site_.Store(), "<feedback>txt={tel=\"qq123\",data=\"first\"};\r\n</feedback>");
  EXPECT_EQ(Rows(), (std::vector<QStringList>{{"1", "qq123", "first"}}));
}

TEST_F(FeedbackWindowTest, InputChecksTellTheUserAndSendNothing) {
  Open();
  struct Case {
    QString contact, message, told;
  };
  // The third case breaks both limits, and only the message problem is told, as in the order of
  // the checks above.
  const Case cases[] = {
      {"", "", QStringLiteral("联系方式不能为空")},
      {"qq", "", QStringLiteral("留言内容不能为空")},
      {QString(21, QLatin1Char('1')), QString(201, QChar(0x4E2D)),
       QStringLiteral("留言内容不能超过200字")},
      {QString(21, QChar(0x4E2D)), "hi", QStringLiteral("联系方式不能超过20字")},
  };
  for (const Case& c : cases) {
    prompts_->records.clear();
    Submit(c.contact, c.message);
    ASSERT_EQ(prompts_->records.size(), 1u) << c.told.toStdString();
    EXPECT_EQ(prompts_->records[0].title, QStringLiteral("提示信息"));
    EXPECT_EQ(prompts_->records[0].text, c.told);
    EXPECT_EQ(prompts_->records[0].owner, window_.get());
  }
  // The one request is the read made by Open(), so no check sent anything.
  EXPECT_EQ(site_.Server().RequestCount(), 1u) << "only the list was read";
  EXPECT_TRUE(outcome_->isHidden());
}

TEST_F(FeedbackWindowTest, AContactNamingTheAuthorIsRefusedAtOnce) {
  Open();
  // "me" and "我是" raise nothing; the prompt comes only once the contact contains "作者", and the box
  // is then emptied.
  QTest::keyClicks(contact_, QStringLiteral("me"));
  contact_->insert(QStringLiteral("我是"));
  EXPECT_TRUE(prompts_->records.empty());
  contact_->insert(QStringLiteral("作者"));
  ASSERT_EQ(prompts_->records.size(), 1u);
  EXPECT_EQ(prompts_->records[0].title, QStringLiteral("提示信息"));
  EXPECT_EQ(prompts_->records[0].text,
            QStringLiteral("因为您不是作者\r\n不能使用'作者或出现作者'"));
  EXPECT_TRUE(contact_->text().isEmpty());
  EXPECT_EQ(site_.Server().RequestCount(), 1u);
}

TEST_F(FeedbackWindowTest, FailuresNeverOverwriteTheStore) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool posted;
  };
  const Case cases[] = {
      {"store unreachable", [] {}, false},
      {"store answers empty", [this] { site_.SetStore(""); }, false},
      {"store without its block", [this] { site_.SetStore("<html>仓库不存在</html>"); }, false},
      {"edit answer empty", [this] { site_.emptyEditAnswer = true; }, true},
  };
  for (const Case& c : cases) {
    // Resets the store and settings. The two switches are cleared by hand because the fake site
    // lives on between cases.
    SetUp();
    site_.emptyEditAnswer = false;
    site_.loginWithoutMeta = false;
    std::string goneUrl;
    {
      LoopbackServer gone;  // gone for good once destroyed: nothing listens there
      goneUrl = gone.Url(FakeCodeSite::kRawPath);
    }
    c.arrange();
    const std::string before = site_.Store();
    // Only the first case uses the address of the server destroyed above.
    Open(std::string(c.what) == "store unreachable" ? goneUrl : site_.StoreUrl());
    const size_t postsBefore = Posts().size();
    const auto started = std::chrono::steady_clock::now();
    Submit(QStringLiteral("qq"), QStringLiteral("hello"));
    // Each failure must be reported within 5 seconds, not left to a long timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    // Only the empty edit answer (a 502 sent before any check) gets as far as a post; the other
    // cases stop at the store read.
    EXPECT_EQ(Posts().size() - postsBefore, c.posted ? 1u : 0u) << c.what;
    EXPECT_TRUE(outcome_->isVisible()) << c.what;
    EXPECT_TRUE(outcome_->text().startsWith(QStringLiteral("遗憾！未能提交成功\n"))) << c.what;
    // Longer than the failure line alone, so a reason follows it.
    EXPECT_GT(outcome_->text().size(), 10) << c.what << ": and why";
    EXPECT_EQ(site_.Edits(), 0) << c.what;
    if (std::string(c.what) != "store unreachable") {
      EXPECT_EQ(site_.Store(), before) << c.what;
    }
    EXPECT_TRUE(prompts_->records.empty()) << c.what;
  }
}

// Only the store tells whether a message was saved: whatever the site
// answers, success is an accepted edit after which the store, read back,
// holds the new entry.
TEST_F(FeedbackWindowTest, SuccessIsWhatTheStoreHoldsAfterTheEdit) {
  using Edit = FakeCodeSite::EditAnswer;
  struct Case {
    const char* what;
    Edit answer;
    const char* told;  // "" for success; else what the reason names
  };
  const Case cases[] = {
      {"saved", Edit::Save, ""},
      {"saved, then sent to the file's page", Edit::SaveThenRedirect, ""},
      {"saved with other line ends", Edit::SaveWithLf, ""},
      // Not read on past its limit; the store read back says it was saved.
      {"saved, with a page past the limit", Edit::SaveWithHugePage, ""},
      {"forbidden", Edit::Forbidden, "HTTP 403"},
      {"server error", Edit::ServerError, "HTTP 500"},
      {"stale session", Edit::Unprocessable, "HTTP 422"},
      {"sent to the login page", Edit::LoginRedirect, "HTTP 302"},
      {"200 without saving", Edit::OkUnsaved, "留言文件里没有这条留言"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the two seeded entries, so success shows as three rows.
    SetUp();
    site_.editAnswer = c.answer;
    Open();
    const std::string before = site_.Store();
    const size_t postsBefore = Posts().size();
    // The line break in the message lets the LF and CRLF stores both count as the same entry.
    Submit(QStringLiteral("小明"), QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(Posts().size() - postsBefore, 1u);
    ASSERT_TRUE(outcome_->isVisible());
    const auto rows = Rows();
    // An empty told string marks a case expected to succeed.
    if (*c.told == '\0') {
      EXPECT_EQ(outcome_->text(), QStringLiteral("恭喜！已提交成功,我们会及时处理"));
      ASSERT_EQ(rows.size(), 3u) << "the list shows the store as read back";
      EXPECT_EQ(rows[2][1], QStringLiteral("小明"));
      // Only the start is checked, since the stored line end is LF or CRLF depending on the
      // answer.
      EXPECT_TRUE(rows[2][2].startsWith(QStringLiteral("第一行"))) << rows[2][2].toStdString();
    } else {
      EXPECT_EQ(site_.Store(), before);
      EXPECT_TRUE(outcome_->text().startsWith(QStringLiteral("遗憾！未能提交成功\n")))
          << outcome_->text().toStdString();
      EXPECT_TRUE(outcome_->text().contains(QString::fromUtf8(c.told)))
          << outcome_->text().toStdString();
      // The reason is read whole, clear of the button it lies across.
      const QRect text = outcome_->contentsRect().translated(outcome_->pos());
      EXPECT_FALSE(text.intersects(Find("按钮1")->geometry()));
      // The wrapped reason must fit in the label's height, so no line is cut off.
      EXPECT_LE(QFontMetrics(outcome_->font())
                    .boundingRect(outcome_->contentsRect(), Qt::TextWordWrap, outcome_->text())
                    .height(),
                text.height());
      EXPECT_EQ(rows.size(), 2u) << "the list is left as it was";
    }
    EXPECT_TRUE(prompts_->records.empty());
  }
  // A message sent again after a real failure is new again: the same entry
  // standing in the store before does not count as this one saved.
  SetUp();
  // The store already holds exactly the entry about to be sent.
  site_.SetStore("<feedback>txt={tel=\"qq\",data=\"again\"};\r\n</feedback>");
  site_.editAnswer = Edit::OkUnsaved;
  Open();
  Submit(QStringLiteral("qq"), QStringLiteral("again"));
  // The 200 answer saved nothing, and the matching entry already in the store does not make it a
  // success.
  EXPECT_TRUE(outcome_->text().startsWith(QStringLiteral("遗憾！未能提交成功\n")));
  site_.editAnswer = Edit::Save;
  Submit(QStringLiteral("qq"), QStringLiteral("again"));
  EXPECT_EQ(outcome_->text(), QStringLiteral("恭喜！已提交成功,我们会及时处理"));
  // One row was there before and one is newly saved.
  EXPECT_EQ(Rows().size(), 2u);
}

// A store past its limit is not read on: the window says so rather than
// show an empty list, and a submission is refused before anything is sent
// (the post replaces the whole store).
TEST_F(FeedbackWindowTest, AStorePastItsLimitIsNotReadAndNothingIsSent) {
  const auto huge = [] {
    // A 300 MB body of spaces, well past the 8 MB limit named in the messages below.
    return Reply::Generated(200, 300ull << 20, [](std::uint64_t, char* out, std::size_t size) {
      std::fill(out, out + size, ' ');
    });
  };
  site_.Server().Script(huge());
  Open();
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(outcome_->isVisible());
  EXPECT_EQ(outcome_->text(), QStringLiteral("留言文件太大（超过 8 MB），没有读取"));
  const std::string before = site_.Store();
  // Scripted again because the submission reads the store before it posts, and that read must also
  // be too large.
  site_.Server().Script(huge());
  Submit(QStringLiteral("qq"), QStringLiteral("hello"));
  // Because the post replaces the whole store, a store that could not be read means nothing is
  // sent.
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(outcome_->text(),
            QStringLiteral("遗憾！未能提交成功\n留言文件太大（超过 8 MB），没有读取，没有提交"));
  EXPECT_EQ(site_.Store(), before);
}

TEST_F(FeedbackWindowTest, ALoginPageWithoutItsMetasStillSendsTheFormWithAnEmptyToken) {
  site_.loginWithoutMeta = true;
  Open();
  const std::string before = site_.Store();
  Submit(QStringLiteral("qq"), QStringLiteral("hello"));
  ASSERT_EQ(Posts().size(), 1u);
  // The field is present but empty, and the fake site refuses it with 422.
  EXPECT_NE(Posts()[0].body.find("&authenticity_token=&commit_message="), std::string::npos);
  EXPECT_EQ(site_.Store(), before) << "the site refused the edit";
  EXPECT_TRUE(outcome_->isVisible());
}

TEST_F(FeedbackWindowTest, TheLoginCookieNeverLeavesItsSiteAndIsRebuiltEachTime) {
  // A store address on another host (the remote document is not ours to trust).
  FakeCodeSite elsewhere;
  // A second fake site on another loopback port. Like the 8443 case above, a different port is not
  // the login site, so the cookie must not go there.
  Open(elsewhere.StoreUrl());
  Submit(QStringLiteral("qq"), QStringLiteral("hello"));
  EXPECT_TRUE(outcome_->text().startsWith(QStringLiteral("遗憾！未能提交成功\n")));
  for (const auto& r : elsewhere.Server().Requests())
    EXPECT_EQ(r.Header("Cookie").find("_site_session"), std::string::npos) << r.target;
  // The login site is not even asked for its page.
  EXPECT_EQ(site_.Server().RequestCount(), 0u);

  Open();
  Submit(QStringLiteral("qq"), QStringLiteral("one"));
  // The setting is read again at each submission; the cookie from the last answer is not reused.
  setenv("SiteSessionCookie", "_site_session=renewed", 1);
  site_.loginWithoutMeta = false;
  Submit(QStringLiteral("qq"), QStringLiteral("two"));
  const auto logins = [&] {
    std::vector<std::string> cookies;
    for (const auto& r : site_.Server().Requests())
      if (r.target == "/login") cookies.push_back(r.Header("Cookie"));
    return cookies;
  }();
  EXPECT_EQ(logins,
            (std::vector<std::string>{FakeCodeSite::kSessionCookie, "_site_session=renewed"}))
      << "each submission starts again from the setting, not from the last answer";
  // Nothing the user sees holds the secret.
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    // No widget text and no prompt may show the configured cookie value.
    const QString text = w->property("text").toString();
    EXPECT_FALSE(text.contains(QStringLiteral("SeCrEt"))) << w->objectName().toStdString();
  }
  for (const auto& record : prompts_->records)
    EXPECT_FALSE(record.text.contains(QStringLiteral("SeCrEt")));
}

TEST_F(FeedbackWindowTest, WithoutTheSitesLoginNothingIsSentAndTheUserIsToldWhatIsMissing) {
  std::vector<std::string> opened;
  // Records which setting the window asks to open, in place of opening the settings.
  ombrix::SetSettingsOpener(
      [&](QWidget*, const char* name) { opened.emplace_back(name ? name : ""); });
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string storeUrl;
    std::vector<const char*> missing;  // the first is where the settings open
  };
  const Case cases[] = {
      {"no login page",
       [] { unsetenv("SiteLoginUrl"); },
       site_.StoreUrl(),
       {"站点登录地址（SiteLoginUrl）"}},
      {"no login cookie",
       [] { unsetenv("SiteSessionCookie"); },
       site_.StoreUrl(),
       {"登录 Cookie（SiteSessionCookie）"}},
      {"nothing set",
       [] {
         unsetenv("SiteLoginUrl");
         unsetenv("SiteSessionCookie");
       },
       "",
       {"管理文档地址（AdminDocumentUrl）", "站点登录地址（SiteLoginUrl）",
        "登录 Cookie（SiteSessionCookie）"}},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange();
    Open(c.storeUrl);
    const size_t before = site_.Server().RequestCount();
    prompts_->records.clear();
    // The question is answered yes, so the window goes on to open the settings.
    prompts_->questionAnswers = {true};
    opened.clear();
    Submit(QStringLiteral("qq"), QStringLiteral("hello"));
    EXPECT_EQ(site_.Server().RequestCount(), before) << c.what << ": nothing sent";
    EXPECT_TRUE(outcome_->isHidden()) << c.what;
    ASSERT_EQ(prompts_->records.size(), 1u) << c.what;
    EXPECT_EQ(prompts_->records[0].kind, QStringLiteral("question"));
    EXPECT_EQ(prompts_->records[0].title, QStringLiteral("提示信息"));
    EXPECT_TRUE(prompts_->records[0].text.startsWith(
        QStringLiteral("留言功能还没有设置好，无法提交留言。")));
    for (const char* label : c.missing)
      EXPECT_TRUE(prompts_->records[0].text.contains(QString::fromUtf8(label)))
          << c.what << ": " << label;
    // Takes the key between the brackets: "站点登录地址（SiteLoginUrl）" gives "SiteLoginUrl）" after "（",
    // and chopped(1) leaves "SiteLoginUrl".
    const std::string first =
        QString::fromUtf8(c.missing[0]).section(QStringLiteral("（"), 1).chopped(1).toStdString();
    EXPECT_EQ(opened, std::vector<std::string>{first}) << c.what;
  }
  // The input checks still come first.
  prompts_->records.clear();
  // The settings are still missing from the last case, yet the empty contact is reported instead.
  Submit(QString(), QStringLiteral("hello"));
  ASSERT_EQ(prompts_->records.size(), 1u);
  EXPECT_EQ(prompts_->records[0].text, QStringLiteral("联系方式不能为空"));
  // Clears the opener, since the lambda refers to the local vector that goes away when the test
  // ends.
  ombrix::SetSettingsOpener(nullptr);
}

// A store that trickles its file a byte a second, or a site that never
// answers a submission, leaves the window usable and showing that it waits;
// closing it ends the request at once.
TEST_F(FeedbackWindowTest, ASlowSiteNeitherFreezesTheWindowNorHoldsItsClose) {
  const std::string store = "<feedback>txt={tel=\"老王\",data=\"很好用\"};\r\n</feedback>";
  // A correct Content-Length, so the read is only slow, not broken.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(store.size()) + "\r\n\r\n";
  for (const bool submitting : {false, true}) {
    SCOPED_TRACE(submitting ? "submitting" : "reading the list");
    size_t requests = site_.Server().RequestCount();
    if (submitting) {
      Open();
      // Taken after Open(), so the wait below is for the submission's first request.
      requests = site_.Server().RequestCount();
      // The next request is never answered.
      site_.Server().Script(Reply::Silence());
      contact_->setText(QStringLiteral("qq"));
      message_->setPlainText(QStringLiteral("hello"));
      QTest::mouseClick(Find<QPushButton>("按钮1"), Qt::LeftButton);
    } else {
      site_.Server().Script(
          Reply::Raw(head + store).Trickle(1, std::chrono::milliseconds(1000), head.size()));
      window_ = std::make_unique<FeedbackWindow>(site_.StoreUrl());
      window_->show();
      contact_ = Find<QLineEdit>("编辑框_联系方式");
      list_ = Find<QTreeView>("超级列表框1");
      outcome_ = Find<QLabel>("标签_提示");
    }
    // Once the request has reached the server, the window must show that it is waiting.
    ASSERT_TRUE(site_.Server().WaitForRequests(requests + 1));
    EXPECT_TRUE(window_->Busy());
    EXPECT_EQ(window_->cursor().shape(), Qt::BusyCursor);
    if (submitting) {
      EXPECT_FALSE(Find("按钮1")->isEnabled());
      EXPECT_TRUE(outcome_->isVisible());
      EXPECT_EQ(outcome_->text(), QStringLiteral("正在提交留言，请稍候……"));
    } else {
      EXPECT_TRUE(Rows().empty());
      EXPECT_TRUE(outcome_->isHidden());
    }
    // The window answers meanwhile.
    contact_->clear();
    QTest::keyClicks(contact_, QStringLiteral("me"));
    EXPECT_EQ(contact_->text(), QStringLiteral("me"));

    // The test expects close() to delete the window, since the QPointer turns null only when the
    // object is destroyed.
    QPointer<FeedbackWindow> window(window_.release());
    QElapsedTimer clock;
    clock.start();
    window->close();
    // The site would hold the request for half a minute or more.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 3000));
    EXPECT_LT(clock.elapsed(), 3000);
    // The submission never reached an edit, so nothing was saved.
    EXPECT_EQ(site_.Edits(), 0);
  }
  EXPECT_TRUE(prompts_->records.empty());
}

TEST_F(FeedbackWindowTest, TheListNumbersItsRowsAndStopsAtAnEmptyEntry) {
  // "before" and the entry after the closing marker are not read. Entry a's data is cut at its
  // inner "};", b has no data, and the blank entry stops the list before d.
  site_.SetStore(
      "before<feedback>\r\ntxt={tel=\"a\",data=\"含有};的留言\"};\r\ntxt={tel=\"b\"};\r\n"
      "txt={tel=\"c\",data=\"三\"};\r\ntxt={ };\r\ntxt={tel=\"d\",data=\"不显示\"};\r\n</feedback>"
      "txt={tel=\"outside\",data=\"x\"};");
  Open();
  EXPECT_EQ(Rows(), (std::vector<QStringList>{{"1", "a", ""}, {"2", "b", ""}, {"3", "c", "三"}}));
  // An unreachable store clears the list.
  site_.Server().Script(Reply::Status(200).Then(Reply::Ending::Reset));
  window_->FillFeedbackList();
  Settle();
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
