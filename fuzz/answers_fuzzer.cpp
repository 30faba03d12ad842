// The answers the program reads: the translation service's JSON (UTF-8, cut
// at its marker, and read as JSON) and the recognisers' answers (the status word and
// the lines). Answers written from known texts must read back as those texts;
// anything at all must read without harm.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

#include "fuzz_kit.h"
#include "ocr/local_engine.h"
#include "ocr/ocr_request.h"
#include "text/text.h"
#include "translate/translate_client.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

// GBK as the program's own conversions produce it from a service's UTF-8,
// without the euro sign: GBK writes it as the single byte 80, which the text
// rules read as the first byte of two (README.md, "Fuzzing").
std::string ServiceText(std::string_view utf8) {
  std::string kept(utf8);
  for (size_t at; (at = kept.find("\xE2\x82\xAC")) != std::string::npos;) kept.erase(at, 3);
  return Utf8ToGbk(kept);
}

void CheckAnyAnswer(std::string_view bytes) {
  FirstTranslation(bytes);
  DecodedFirstTranslation(bytes);
  TranslationErrorMeaning(TranslationErrorCode(bytes));
  for (const int status : {0, 200, 500}) TranslationProblem({std::string(bytes), status});
  const std::string answer = Utf8BytesToGbk(bytes);
  AnswerStatus(answer);
  for (const std::string& line : AnswerLines(answer)) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK_EQ(TrimBlanks(line), line);
  }
}

// An answer as the service writes it, whole or cut off after the first
// element of its translation array. Any text the service can write (every
// character UTF-8 holds, not only GBK's) reads back unchanged.
void CheckTranslation(std::string_view utf8, std::string_view tail) {
  const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  const std::string expected = text.toStdString();
  QJsonObject object;
  object.insert(QStringLiteral("translation"), QJsonArray{text, QStringLiteral("second")});
  object.insert(QStringLiteral("errorCode"), QStringLiteral("0"));
  const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
  const std::string answer = json.toStdString();
  FUZZ_CHECK_EQ(DecodedFirstTranslation(answer), expected);
  FUZZ_CHECK_EQ(TranslationErrorCode(answer), std::string("0"));
  FUZZ_CHECK(TranslationProblem({answer, 200}).empty() ==
             !(expected.empty() && FirstTranslation(answer).empty()));

  // The element exactly as JSON writes it: ["..."] without the brackets.
  const QByteArray element = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  const std::string written = element.mid(1, element.size() - 2).toStdString();
  if (written.find('\\') == std::string::npos) {
    // Nothing escaped: the marker reading gives the same text.
    FUZZ_CHECK_EQ(FirstTranslation(answer), expected);
  }
  // Cut off after the element, with anything but a closing after it.
  const std::string cut = "{\"translation\":[" + written + std::string(tail);
  if (QJsonDocument::fromJson(QByteArray::fromStdString(cut)).isObject()) return;
  FUZZ_CHECK_EQ(DecodedFirstTranslation(cut), expected);
}

// What the embedded engine does to a recognised line before it answers.
std::string EngineLine(std::string_view utf8) {
  std::string line;
  for (const char c : ServiceText(utf8)) {
    if (c == '"')
      line += Gbk("＂");
    else if (static_cast<unsigned char>(c) < 0x20)
      line += ' ';
    else
      line += c;
  }
  return TrimBlanks(line);
}

void CheckLocalAnswer(Input& in) {
  const std::string status(in.Text());
  std::vector<std::string> lines;
  for (int n = in.IntIn(0, 5); n > 0; --n) {
    std::string line = EngineLine(in.Text());
    if (!line.empty()) lines.push_back(std::move(line));
  }
  const std::string answer = LocalAnswer("success", lines);
  FUZZ_CHECK_EQ(AnswerStatus(answer), std::string("success"));
  FUZZ_CHECK_EQ(AnswerLines(answer), lines);
  if (status.find('"') == std::string::npos && ServiceText(GbkToUtf8(status)) == status)
    FUZZ_CHECK_EQ(AnswerStatus(LocalAnswer(status)), status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckAnyAnswer(bytes);
  Input in(data, size);
  const std::string_view first = in.Text();
  const std::string_view second = in.Text();
  CheckTranslation(first, second);
  CheckLocalAnswer(in);
  return 0;
}
