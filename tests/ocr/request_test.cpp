// The recognition request against a loopback service, and the picture
// re-encoding and Base64 it is made of.
#include <gtest/gtest.h>

#include <QImageReader>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "loopback_server.h"
#include "net/winhttp.h"
#include "ocr/image_codec.h"
#include "ocr/ocr_request.h"
#include "ocr_test_support.h"
#include "text/text.h"

using ombrix::Gbk;
using ombrix::testkit::Base64Decoded;
using ombrix::testkit::Decoded;
using ombrix::testkit::Encoded;
using ombrix::testkit::LoopbackServer;
using ombrix::testkit::PatternPicture;
using ombrix::testkit::PercentDecoded;
using ombrix::testkit::ReadFile;
using ombrix::testkit::ReceivedRequest;
using ombrix::testkit::Reply;
using ombrix::testkit::WriteFile;

namespace {

// ---- Base64 ----------------------------------------------------------------------

TEST(Base64Encode, FollowsRfc4648WithPaddingAndNoLineBreaks) {
  // Each pair is input bytes and the text expected for them. The cases cover inputs leaving 0, 1
  // and 2 bytes over a group of three, which give no, two and one '=' signs. The last case builds
  // its input with an explicit length of 3, so the trailing zero byte stays in the string, and its
  // output holds '+' and '/'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  // The expected text is streamed on failure, so the report names the case that broke.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ombrix::Base64Encode(bytes), text) << text;

  // Long input: one line, and exactly what an independent decoder reads back.
  std::string big;
  // 5,000,000 bytes leaves 2 over a multiple of three, so the long run also has to end with one
  // '=' sign.
  for (int i = 0; i < 5'000'000; ++i) big += static_cast<char>(i * 7 + i / 251);
  const std::string encoded = ombrix::Base64Encode(big);
  // Four characters for each started group of three bytes: (5,000,000 + 2) / 3 * 4 = 1,666,667 * 4
  // = 6,666,668. This only holds if padding is written and no line breaks are inserted.
  EXPECT_EQ(encoded.size(), (big.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(Base64Decoded(encoded), big);
}

// ---- re-encoding -------------------------------------------------------------------

struct Kind {
  // The number ReencodeImage takes to choose the output format.
  int kind;
  const char* qtName;  // what the image reader recognises the output as
  // Bytes the output must start with. It is empty for tiff, whose files can start in two ways, so
  // only the reader's format check applies there.
  std::string magic;
};

// Kinds 1 to 5 in ReencodeImage's numbering. Later tests use these numbers as bare literals, so
// the table and those literals must agree.
const Kind kKinds[] = {
    {1, "bmp", "BM"},      {2, "jpeg", "\xff\xd8\xff"},
    {3, "gif", "GIF89a"},  {4, "tiff", ""},  // "II*\0" or "MM\0*"
    {5, "png", "\x89PNG"},
};

// Builds the pattern picture in the named source format. For "gif" the bytes come from
// ReencodeImage's own kind 3 rather than from Encoded, so a failing GIF path yields an empty
// string, which the caller's empty-input assertion reports.
std::string Input(const char* format) {
  const QImage picture = PatternPicture();
  if (std::string(format) == "gif") {
    std::string gif;
    EXPECT_TRUE(ombrix::ReencodeImage(Encoded(picture, "png"), 3, gif));
    return gif;
  }
  return Encoded(picture, format);
}

// Six source formats times five kinds gives 30 conversions. Each must succeed, start with its
// signature, be detected under the expected name and decode to the original size. Pixels are not
// compared because JPEG is lossy.
TEST(ReencodeImage, EveryReadableFormatBecomesEachOfTheFiveKinds) {
  for (const char* from : {"bmp", "png", "jpeg", "gif", "tiff", "ico"}) {
    const std::string input = Input(from);
    ASSERT_FALSE(input.empty()) << from;
    for (const Kind& k : kKinds) {
      std::string out;
      ASSERT_TRUE(ombrix::ReencodeImage(input, k.kind, out)) << from << " -> " << k.qtName;
      if (!k.magic.empty()) {
        EXPECT_EQ(out.substr(0, k.magic.size()), k.magic) << k.qtName;
      }
      // The reader works on a buffer with no file name, so it detects the format from the content
      // alone; a wrong header shows up as a different format string.
      QByteArray bytes = QByteArray::fromStdString(out);
      QBuffer buffer(&bytes);
      QImageReader reader(&buffer);
      EXPECT_EQ(reader.format().toStdString(), k.qtName) << from << " -> " << k.qtName;
      const QImage back = Decoded(out);
      EXPECT_EQ(back.size(), PatternPicture().size()) << from << " -> " << k.qtName;
    }
  }
}

// Kind 2 (JPEG) is left out because it is lossy. For the other kinds, after converting to RGB32
// the picture must equal the original pixel for pixel.
TEST(ReencodeImage, LosslessKindsKeepEveryPixelAndBmpHas24Bits) {
  const QImage picture = PatternPicture();
  const std::string png = Encoded(picture, "png");
  for (int kind : {1, 3, 4, 5}) {
    std::string out;
    ASSERT_TRUE(ombrix::ReencodeImage(png, kind, out)) << kind;
    const QImage back = Decoded(out).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(back, picture) << "kind " << kind;
    if (kind == 1) {
      ASSERT_GT(out.size(), 30u);
      // A BMP stores bits per pixel as a little-endian 16-bit value at byte offset 28, so the two
      // bytes are combined low byte first; 24 rules out an alpha channel.
      EXPECT_EQ(static_cast<unsigned char>(out[28]) | static_cast<unsigned char>(out[29]) << 8, 24);
    }
  }
}

TEST(ReencodeImage, CapturesAsBmpGiveTheSameJpegWhicheverWayTheirRowsRun) {
  // Width 67 at 3 bytes a pixel gives 201-byte rows, which a BMP pads to 204.
  const QImage picture = PatternPicture({67, 23});  // rows padded to a multiple of 4 bytes
  std::string fromPng;
  // The JPEG made straight from the PNG is the reference. Going PNG to BMP to JPEG must give
  // identical bytes, which needs the BMP step to keep every pixel.
  ASSERT_TRUE(ombrix::ReencodeImage(Encoded(picture, "png"), 2, fromPng));
  std::string bottomUp;
  ASSERT_TRUE(ombrix::ReencodeImage(Encoded(picture, "png"), 1, bottomUp));
  std::string jpeg;
  ASSERT_TRUE(ombrix::ReencodeImage(bottomUp, 2, jpeg));
  EXPECT_EQ(jpeg, fromPng);

  // The same pixels stored top row first, as a negative height says.
  std::string topDown = bottomUp.substr(0, 54);
  // (67 * 3 + 3) / 4 * 4 = 204, the padded row length.
  const size_t stride = (67 * 3 + 3) / 4 * 4;
  // The pixel rows are taken as starting at byte 54, right after the 14-byte file header and
  // 40-byte info header. They are copied from the last stored row (22) back to the first, which
  // reverses the bottom-up order.
  for (int row = 22; row >= 0; --row) topDown += bottomUp.substr(54 + row * stride, stride);
  const std::int32_t negative = -23;
  // Byte offset 22 holds the signed 32-bit height; -23 marks the rows as stored top row first.
  std::memcpy(topDown.data() + 22, &negative, 4);
  std::string fromTopDown;
  ASSERT_TRUE(ombrix::ReencodeImage(topDown, 2, fromTopDown));
  EXPECT_EQ(fromTopDown, fromPng);

  // A 40-byte prefix ends inside the header, so conversion must fail, and the sentinel text shows
  // the output is left as it was.
  std::string cut = "untouched";
  EXPECT_FALSE(ombrix::ReencodeImage(bottomUp.substr(0, 40), 2, cut));
  EXPECT_EQ(cut, "untouched");
}

TEST(ReencodeImage, TransparencyBecomesWhiteWhereTheKindHasNone) {
  // A 20x10 fully transparent canvas with five opaque black pixels at the left of the top row.
  QImage clear(20, 10, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  for (int x = 0; x < 5; ++x) clear.setPixel(x, 0, qRgba(0, 0, 0, 255));
  const std::string png = Encoded(clear, "png");
  // For kinds 1 to 3, a transparent pixel must come out near white (grey above 240) and the black
  // run near black (below 60); the margins absorb JPEG drift.
  for (int kind : {1, 2, 3}) {
    std::string out;
    ASSERT_TRUE(ombrix::ReencodeImage(png, kind, out)) << kind;
    const QImage back = Decoded(out);
    EXPECT_GT(qGray(back.pixel(15, 8)), 240) << "kind " << kind;
    EXPECT_LT(qGray(back.pixel(1, 0)), 60) << "kind " << kind;
  }
}

// Uses the overload with a save path between the input and the output.
TEST(ReencodeImage, FailureLeavesTheOutputAloneAndWritesNoFile) {
  QTemporaryDir folder;
  const std::string png = Encoded(PatternPicture(), "png");
  struct Case {
    std::string input;
    int kind;
  };
  // Kinds 0, 6 and -1 lie outside 1 to 5. The remaining cases are an empty input, plain text, and
  // a PNG cut after 20 bytes.
  const Case cases[] = {
      {png, 0}, {png, 6}, {png, -1}, {"", 2}, {"not a picture at all", 2}, {png.substr(0, 20), 5}};
  for (const Case& c : cases) {
    std::string out = "untouched";
    const std::string path = folder.filePath(QStringLiteral("out")).toStdString();
    EXPECT_FALSE(ombrix::ReencodeImage(c.input, c.kind, path, out)) << c.kind;
    EXPECT_EQ(out, "untouched");
    // Even an empty file at the save path would fail here: a failed call must create nothing.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
  }
}

TEST(ReencodeImage, SavesTheSameBytesUnlessTheSavePathIsBlank) {
  QTemporaryDir folder;
  const std::string png = Encoded(PatternPicture(), "png");
  // A Chinese file name: the save path is GBK text, the file system UTF-8.
  const std::string saved = folder.filePath(QStringLiteral("图片.jpg")).toStdString();
  std::string out;
  // Gbk turns the UTF-8 path into GBK for the call, and the file is read back under its UTF-8
  // name. The test therefore needs the GBK path to reach the same file.
  ASSERT_TRUE(ombrix::ReencodeImage(png, 2, Gbk(saved), out));
  EXPECT_EQ(ReadFile(saved), out);

  std::string again;
  // Two ASCII spaces and a full-width space count as blank. The call succeeds, but nothing is
  // saved, so the folder still holds only the first file.
  ASSERT_TRUE(ombrix::ReencodeImage(png, 5, Gbk("  　"), again));
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
}

// ---- the request ---------------------------------------------------------------------

class ServiceTest : public ::testing::Test {
 protected:
  // Each test points the client at its own loopback server through the environment. TearDown
  // removes the variable so that no test inherits another test's address.
  void SetUp() override { setenv("OcrServiceUrl", Url().c_str(), 1); }
  void TearDown() override { unsetenv("OcrServiceUrl"); }
  std::string Url() const { return server_.Url("/aidemo"); }
  std::string File(const QString& name, std::string_view bytes) {
    const std::string path = folder_.filePath(name).toStdString();
    WriteFile(path, bytes);
    return path;
  }
  // Waits for the first request to reach the server and returns it as received.
  ReceivedRequest Sent() {
    EXPECT_TRUE(server_.WaitForRequests(1));
    return server_.Request(0);
  }

  // A minimal success answer. Tests compare RecognizeImage's result to it byte for byte, so a
  // success body must come back unchanged.
  static constexpr char kSuccess[] =
      R"({"errno":0,"msg":"success","data":{"words_result":[{"words":"A"}]}})";
  LoopbackServer server_;
  QTemporaryDir folder_;
};

TEST_F(ServiceTest, LocalPictureTravelsAsEscapedBase64JpegUnderThePngLabel) {
  server_.Script(Reply::Status(200, kSuccess));
  const QImage picture = PatternPicture({320, 200});
  const std::string png = Encoded(picture, "png");
  const std::string path = File(QStringLiteral("截图.png"), png);

  // RecognizeImage takes a GBK address and a remote flag; false means a local file.
  EXPECT_EQ(ombrix::RecognizeImage(Gbk(path), false), kSuccess);
  const ReceivedRequest request = Sent();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/aidemo");
  // HeaderNames is compared as a whole vector, so these headers must be sent in exactly this
  // order, with no others.
  const std::vector<std::string> names = {"Host",         "Cookie",          "Referer",
                                          "Accept",       "Accept-Language", "User-Agent",
                                          "Content-Type", "Content-Length"};
  EXPECT_EQ(request.HeaderNames(), names);
  EXPECT_EQ(request.Header("Referer"), Url());
  EXPECT_EQ(request.Header("Accept"), "*/*");
  EXPECT_EQ(request.Header("Accept-Language"), "zh-cn");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_NE(request.Header("User-Agent").find("MSIE 9.0"), std::string::npos);

  // The body is a form: a fixed type, the image as a data URL labelled png though it holds JPEG,
  // and an empty image_url at the end.
  const std::string prefix = "type=webimage&image=data:image/png;base64,";
  const std::string suffix = "&image_url=";
  const std::string& body = request.body;
  ASSERT_EQ(body.compare(0, prefix.size(), prefix), 0) << body.substr(0, 80);
  ASSERT_EQ(body.compare(body.size() - suffix.size(), suffix.size(), suffix), 0);
  const std::string field = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
  // '+', '/' and '=' would be read as form syntax, so in the field they may appear only
  // percent-escaped.
  EXPECT_EQ(field.find_first_of("+/="), std::string::npos) << "Base64 specials escaped";
  const std::string jpeg = Base64Decoded(PercentDecoded(field));
  EXPECT_EQ(jpeg.substr(0, 3), "\xff\xd8\xff");
  EXPECT_EQ(Decoded(jpeg).size(), picture.size());
  std::string expected;
  // The picture sent must be byte-identical to a kind 2 re-encoding of the same PNG.
  ASSERT_TRUE(ombrix::ReencodeImage(png, 2, expected));
  EXPECT_EQ(jpeg, expected);
}

TEST_F(ServiceTest, BodiesAreSentByteForByte) {
  struct Case {
    const char* what;
    std::string address;
    bool isRemote;
    std::string body;
  };
  // Whenever a local address cannot become a picture, the request still goes out, with an empty
  // image field.
  const std::string empty = "type=webimage&image=data:image/png;base64,&image_url=";
  // The web address is sent as typed: its space and '&' are not escaped.
  const Case cases[] = {
      {"web address with & and a space, as typed", "http://pics.example/a b.png?x=1&y=2", true,
       "type=webimage&image_url=http://pics.example/a b.png?x=1&y=2"},
      {"0-byte file", File(QStringLiteral("empty.png"), ""), false, empty},
      {"text named .png", File(QStringLiteral("text.png"), "just some words\n"), false, empty},
      {"missing file", folder_.filePath(QStringLiteral("gone.png")).toStdString(), false, empty},
      {"folder", folder_.path().toStdString(), false, empty},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case scripts a failure answer, so the result is the failure text followed by the msg
    // value; only the body is of interest here.
    server_.Script(Reply::Status(200, R"({"msg":"error"})"));
    EXPECT_EQ(ombrix::RecognizeImage(cases[i].address, cases[i].isRemote),
              ombrix::RecognitionFailureText() + "error")
        << cases[i].what;
    // Requests pile up on one server, so case i is the (i + 1)th request.
    ASSERT_TRUE(server_.WaitForRequests(i + 1));
    EXPECT_EQ(server_.Request(i).body, cases[i].body) << cases[i].what;
  }
}

TEST(LocalImageBody, EscapesPaddingAndBase64SpecialsOnly) {
  // For example, "ab" encodes to "YWI=" and its '=' becomes "%3D". An empty picture gives an empty
  // field, with the frame around it unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI%3D"}, {"a", "YQ%3D%3D"}, {"\xfb\xff", "%2B%2F8%3D"}, {"", ""},
  };
  for (const auto& [jpeg, escaped] : cases) {
    EXPECT_EQ(ombrix::LocalImageBody(jpeg),
              "type=webimage&image=data:image/png;base64," + escaped + "&image_url=");
  }
}

TEST_F(ServiceTest, CookieIsBaiduidWithASumOfTwoDraws) {
  // Either 0 or a number of up to six digits with no leading zero.
  const std::regex shape("BAIDUID=(0|[1-9][0-9]{0,5})");
  // 300 draws make a value outside the shape likely to turn up.
  for (int i = 0; i < 300; ++i) {
    const std::string cookie = ombrix::RecognitionCookie();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(cookie, m, shape)) << cookie;
    // 199998 is 2 x 99999, the bound checked for the sum.
    ASSERT_LE(std::stoi(m[1]), 199998) << cookie;
  }
  server_.Script(Reply::Status(200, kSuccess));
  // The cookie actually sent on a request must have the same shape.
  ombrix::RecognizeImage("http://x/y.png", true);
  const std::string sent = Sent().Header("Cookie");
  EXPECT_TRUE(std::regex_match(sent, shape)) << sent;
}

TEST_F(ServiceTest, OnlyTheExactStatusSuccessReturnsTheAnswer) {
  struct Case {
    const char* what;
    Reply reply;
    std::string result;
  };
  const std::string fail = ombrix::RecognitionFailureText();
  const std::string chinese = R"({"msg":"success","data":[{"words":"图片转文字"}]})";
  const std::string noWords = R"({"log_id":1,"msg":"success"})";
  // The msg comparison is case-sensitive, so "Success" counts as a failure. A body that is not
  // JSON, a 404 and an empty body give the bare failure text. A success body is cut at its first
  // zero byte and converted to GBK.
  Case cases[] = {
      {"success, Chinese comes back as GBK", Reply::Status(200, chinese), Gbk(chinese)},
      {"success without words", Reply::Status(200, noWords), noWords},
      {"error status", Reply::Status(200, R"({"errno":106,"msg":"error"})"), fail + "error"},
      {"status with other case", Reply::Status(200, R"({"msg":"Success"})"), fail + "Success"},
      {"HTML page", Reply::Status(200, "<html><body>502 Bad Gateway</body></html>"), fail},
      {"404", Reply::Status(404, "<h1>Not Found</h1>"), fail},
      {"answer cut at its first zero byte",
       Reply::Status(200, std::string(R"({"msg":"success"})") + '\0' + "tail"),
       R"({"msg":"success"})"},
      {"empty answer", Reply::Status(200, ""), fail},
      {"connection cut", Reply::Raw(""), fail},
  };
  // Each Reply is moved into the script, which is why the case array is not const.
  for (Case& c : cases) {
    server_.Script(std::move(c.reply));
    EXPECT_EQ(ombrix::RecognizeImage("http://x/y.png", true), c.result) << c.what;
  }
  // The failure text is fixed GBK ending in two spaces, and msg values are appended right after
  // it.
  EXPECT_EQ(ombrix::RecognitionFailureText(), Gbk("没有识别到文本  "));
}

TEST_F(ServiceTest, UnreachableServiceGivesTheBareFailureText) {
  std::string url;
  {
    // A server created and destroyed inside this scope leaves a loopback URL that nothing listens
    // on.
    LoopbackServer gone;
    url = gone.Url("/aidemo");
  }
  // Overrides the address set in SetUp; TearDown still removes it.
  setenv("OcrServiceUrl", url.c_str(), 1);
  EXPECT_EQ(ombrix::RecognizeImage("http://x/y.png", true), ombrix::RecognitionFailureText());
}

}  // namespace
