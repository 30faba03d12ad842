// The neural text reader with ONNX Runtime and the real models: the runtime's
// version and its error messages (which only the right positions in its
// function table give), a line read right side up and upside down, and
// folders whose files are missing, damaged or do not belong together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engines/neural_ocr/neural_reader.h"
#include "engines/neural_ocr/onnx_runtime.h"

namespace {

namespace fs = std::filesystem;
using namespace ombrix::neural;

const std::string kFolder = OMBRIX_NEURAL_OCR_FOLDER;

class NeuralRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kFolder.empty() || !MissingNeuralFiles(kFolder).empty()) {
      GTEST_SKIP() << "the neural reader's files are not installed (scripts/setup.sh): "
                   << MissingNeuralFiles(kFolder);
    }
    scratch_ = fs::temp_directory_path() / ("ombrix-neural-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  // A folder holding the real files, except those replaced by `bytes`
  // (an empty map entry leaves the file out).
  std::string Folder(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& replaced) {
    const fs::path folder = scratch_ / name;
    fs::create_directories(folder);
    for (const char* file : kNeuralFiles) {
      bool done = false;
      for (const auto& [which, bytes] : replaced) {
        if (which != file) continue;
        done = true;
        if (!bytes.empty()) std::ofstream(folder / file, std::ios::binary) << bytes;
      }
      if (!done) fs::create_symlink(fs::canonical(fs::path(kFolder) / file), folder / file);
    }
    return folder.string();
  }

  // `text` drawn by ImageMagick at `pixels` (28 unless said), dark on light, as raw RGB.
  RgbImage Render(const std::string& text, int width, bool upsideDown = false, int pixels = 28,
                  int left = 12, int height = 50, int baseline = 36) {
    const fs::path raw = scratch_ / "line.rgb";
    const std::string command =
        "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
        " xc:'#fafafa' -font /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc -pointsize " +
        std::to_string(pixels) + " -fill '#202020' -annotate +" + std::to_string(left) + "+" +
        std::to_string(baseline) + " '" + text + "'" + (upsideDown ? " -rotate 180" : "") +
        " -depth 8 rgb:" + raw.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    RgbImage image(width, height);
    EXPECT_EQ(bytes.size(), image.pixels.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.pixels.size()), image.pixels.begin());
    return image;
  }

  fs::path scratch_;
};

TEST_F(NeuralRuntime, LoadsAndReadsALineEitherWayUp) {
  ASSERT_EQ(PrepareReader(kFolder), "");
  EXPECT_EQ(RuntimeVersion(), "1.30.0");
  const std::string truth = "识别结果会自动复制到剪贴板";
  for (const bool upsideDown : {false, true}) {
    const Reading reading = ReadText(kFolder, Render(truth, 420, upsideDown));
    ASSERT_TRUE(reading.ok) << reading.problem;
    ASSERT_EQ(reading.lines.size(), 1u) << upsideDown;
    EXPECT_EQ(reading.lines[0].text, truth) << upsideDown;
    EXPECT_GT(reading.lines[0].confidence, 0.9f);
    // The box lies around the text (drawn from x 12, baseline 36).
    EXPECT_NEAR(reading.lines[0].box.corners[0].x, upsideDown ? 420 - 12 - 364 : 12, 10);
  }
  // Three long lines of a page at 300 dpi (47 characters at 44 pixels): the
  // direction of each is told from a part of it, not from the whole line
  // squeezed into the classifier's 192 x 48, which took the middle one for
  // upside down and lost it.
  const std::string page[] = {
      "英文，也能把英文翻成中文。设置窗口里可以填写各个在线服务的地址和密钥。遇到问题时，请在留言窗"
      "口",
      "里写下你的联系方式。新版本发布后，启动时会提示你下载并安装更新。所有的设置都保存在用户文件夹"
      "中",
      "的一个文件里。这款软件把常用的语音和文字工具放在一起，打开就能用。图片转文字可以识别截图、照"
      "片"};
  const fs::path raw = scratch_ / "page.rgb";
  std::string command =
      "convert -size 2480x220 xc:white -fill black -font "
      "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc -pointsize 44";
  for (int i = 0; i < 3; ++i) {
    command += " -annotate +200+" + std::to_string(48 + 66 * i) + " '" + page[i] + "'";
  }
  command += " -depth 8 rgb:" + raw.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  RgbImage picture(2480, 220);
  ASSERT_EQ(bytes.size(), picture.pixels.size());
  std::copy(bytes.begin(), bytes.end(), picture.pixels.begin());
  const Reading lines = ReadText(kFolder, picture);
  ASSERT_EQ(lines.lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    bool found = false;
    for (const TextLine& line : lines.lines) found = found || line.text == page[i];
    EXPECT_TRUE(found) << page[i];
  }
  // A picture without text reads as no lines.
  RgbImage blank(200, 60);
  std::fill(blank.pixels.begin(), blank.pixels.end(), 250);
  const Reading nothing = ReadText(kFolder, blank);
  EXPECT_TRUE(nothing.ok);
  EXPECT_TRUE(nothing.lines.empty());
  // Cancelled before it starts: nothing read, and said so.
  std::atomic<bool> cancel{true};
  const Reading cancelled = ReadText(kFolder, Render(truth, 420), &cancel);
  EXPECT_TRUE(cancelled.cancelled);
}

// Functions called only while loading, whose wrong place in the table
// would go unnoticed or crash elsewhere: each asked for a documented error.
TEST_F(NeuralRuntime, TableFunctionsAnswerTheirOwnErrors) {
  const OrtRuntime& runtime = BindOrtRuntime((fs::path(kFolder) / kRuntimeLibrary).string());
  ASSERT_NE(runtime.api, nullptr) << runtime.problem;
  const OrtFunctions& api = *runtime.api;
  OrtSessionOptions* options = nullptr;
  ASSERT_EQ(TakeStatus(api, api.CreateSessionOptions(&options)), "");
  EXPECT_NE(
      TakeStatus(api, api.AddSessionConfigEntry(options, "", "0")).find("Config key is empty"),
      std::string::npos);
  EXPECT_EQ(
      TakeStatus(api, api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0")),
      "");
  EXPECT_EQ(TakeStatus(api, api.SetIntraOpNumThreads(options, 2)), "");
  EXPECT_NE(TakeStatus(api, api.SetSessionGraphOptimizationLevel(options, 12345)), "");
  api.ReleaseSessionOptions(options);
}

TEST_F(NeuralRuntime, MissingDamagedOrMismatchedFilesAreSaidNotFatal) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replaced;
    const char* problem;  // what the reason must hold
  };
  const Case cases[] = {
      {"missing",
       {{kRecognizerModel, ""}, {kAlphabetFile, ""}},
       "缺少 ch_PP-OCRv4_rec_infer.onnx、ppocr_keys_v1.txt"},
      // ONNX Runtime's own message comes after the name: GetErrorMessage
      // and CreateSession at their places in the table.
      {"damaged-model",
       {{kDetectorModel, "this is not a model"}},
       "ch_PP-OCRv4_det_infer.onnx 无法载入（文件可能已损坏）："},
      {"damaged-library",
       {{kRuntimeLibrary,
         "\x7f"
         "ELF but not really"}},
       "无法加载"},
      {"bad-alphabet", {{kAlphabetFile, "a\n\nb\n"}}, "ppocr_keys_v1.txt：字表第 2 行不是一个字"},
      // Loads, but the recogniser's classes are not the alphabet's: found
      // from the shape of its output on the first line read.
      {"other-alphabet",
       {{kAlphabetFile, "a\nb\nc\n"}},
       "ch_PP-OCRv4_rec_infer.onnx 与 ppocr_keys_v1.txt 不配套"},
  };
  const RgbImage line = Render("离线识别", 200);
  for (const Case& c : cases) {
    const std::string folder = Folder(c.name, c.replaced);
    const Reading reading = ReadText(folder, line);
    EXPECT_FALSE(reading.ok) << c.name;
    std::printf("%s: %s\n", c.name, reading.problem.c_str());
    EXPECT_NE(reading.problem.find(c.problem), std::string::npos)
        << c.name << ": " << reading.problem;
    if (std::string(c.name) == "damaged-model") {
      // Something of ONNX Runtime's own after the colon.
      EXPECT_GT(reading.problem.size(), reading.problem.find("：") + std::string("：").size() + 5)
          << reading.problem;
    }
    // Asked again, the same answer, and nothing crashes.
    EXPECT_EQ(ReadText(folder, line).problem, reading.problem) << c.name;
  }
}

}  // namespace
