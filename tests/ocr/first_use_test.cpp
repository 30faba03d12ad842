// The embedded engine's library is opened by the first recognition rather
// than at start, and recognitions that race to be first both get a whole
// engine. Its own program: any earlier recognition would open the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "ocr/local_engine.h"
#include "ocr_test_support.h"

namespace {

bool TesseractMapped() {
  void* library = ::dlopen("libtesseract.so.5", RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) ::dlclose(library);
  return library != nullptr;
}

TEST(LocalEngineFirstUse, LibraryOpensAtTheFirstRecognitionAndRacingThreadsBothRead) {
  ASSERT_FALSE(TesseractMapped()) << "the library is mapped before any recognition";
  setenv("OcrLanguages", "eng", 1);
  const std::string png = ombrix::testkit::Encoded(
      ombrix::testkit::TextPicture({QStringLiteral("Hello World 2024")}), "png");

  std::latch start(2);
  std::string answers[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      start.arrive_and_wait();
      answers[i] = ombrix::RecognizeLocally(png);
    });
  }
  for (std::thread& thread : threads) thread.join();
  unsetenv("OcrLanguages");

  for (const std::string& answer : answers) {
    // (The answer also says the resolution Tesseract read at.)
    EXPECT_NE(answer.find(R"("msg":"success","engine":"Tesseract")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("lines":[{"words":"Hello World 2024"}])"), std::string::npos) << answer;
  }
  EXPECT_TRUE(TesseractMapped());
}

}  // namespace
