#include "engines/neural_ocr/neural_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/neural_ocr/ctc.h"
#include "engines/neural_ocr/onnx_runtime.h"

namespace ombrix::neural {

namespace {

namespace fs = std::filesystem;

// The detector sees the picture at most this large on its longer side: a
// page of A4 at 300 dpi comes down to about 1130 x 1600, where body text is
// still 18 pixels high; more costs time and memory for no better boxes.
constexpr int kDetectorLongestSide = 1600;
// ...and small pictures (a line, a few words) at least this large, so that
// 12-pixel text is not too small for it.
constexpr int kDetectorShortestLongSide = 800;
constexpr float kMostEnlargement = 2.0f;
// The recogniser reads lines 48 pixels high.
constexpr int kLineHeight = 48;
constexpr int kLeastLineWidth = 320;
// A longer line is squeezed to this width: at 48 pixels a character that
// is about 160 characters.
constexpr int kMostLineWidth = 48 * 160;
// The direction classifier looks at 192 x 48.
constexpr int kClassifierWidth = 192;
// A line is turned over when the classifier is this sure it is upside down.
constexpr float kUpsideDownCertainty = 0.9f;
// Lines read with less confidence than this are left out: mostly specks and
// picture edges taken for text.
constexpr float kLeastConfidence = 0.5f;
// A box this much taller than wide is a column of vertical text.
constexpr float kColumnRatio = 1.5f;

// PP-OCR's detector expects ImageNet's normalisation, the recogniser and
// classifier (x - 0.5) / 0.5; all three take channels in B, G, R order.
constexpr float kDetectorMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kDetectorDeviation[3] = {0.229f, 0.224f, 0.225f};

struct Tensor {
  std::vector<float> values;
  std::vector<int64_t> shape;
};

struct Model {
  OrtSession* session = nullptr;
  std::string input;
  std::string output;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class Engine {
 public:
  explicit Engine(const std::string& folder) { problem_ = Load(folder); }
  // Sessions and the environment stay for the whole run, as the library does.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::string& problem() const { return problem_; }
  std::mutex& mutex() { return mutex_; }

  // Runs `model` on `input`; false with problem_ said on failure.
  bool Run(const Model& model, Tensor& input, Tensor& output, std::string& problem) {
    OrtValue* value = nullptr;
    std::string error =
        TakeStatus(*api_, api_->CreateTensorWithDataAsOrtValue(
                              memory_, input.values.data(), input.values.size() * sizeof(float),
                              input.shape.data(), input.shape.size(), kTensorElementFloat, &value));
    if (!error.empty()) {
      problem = error;
      return false;
    }
    const char* inputName = model.input.c_str();
    const char* outputName = model.output.c_str();
    OrtValue* result = nullptr;
    error = TakeStatus(
        *api_, api_->Run(model.session, nullptr, &inputName, &value, 1, &outputName, 1, &result));
    api_->ReleaseValue(value);
    if (!error.empty()) {
      problem = error;
      return false;
    }
    OrtTensorTypeAndShapeInfo* info = nullptr;
    size_t rank = 0;
    void* data = nullptr;
    error = TakeStatus(*api_, api_->GetTensorTypeAndShape(result, &info));
    if (error.empty()) {
      error = TakeStatus(*api_, api_->GetDimensionsCount(info, &rank));
      output.shape.assign(rank, 0);
      if (error.empty()) {
        error = TakeStatus(*api_, api_->GetDimensions(info, output.shape.data(), rank));
      }
      api_->ReleaseTensorTypeAndShapeInfo(info);
    }
    if (error.empty()) error = TakeStatus(*api_, api_->GetTensorMutableData(result, &data));
    if (error.empty()) {
      size_t count = 1;
      for (const int64_t d : output.shape) count *= static_cast<size_t>(std::max<int64_t>(d, 0));
      const auto* begin = static_cast<const float*>(data);
      output.values.assign(begin, begin + count);
    }
    api_->ReleaseValue(result);
    if (!error.empty()) problem = error;
    return error.empty();
  }

  Model detector, classifier, recognizer;
  Alphabet alphabet;

 private:
  std::string Load(const std::string& folder) {
    if (std::string missing = MissingNeuralFiles(folder); !missing.empty()) return missing;
    const fs::path base(folder);
    std::string problem;
    if (!ParseAlphabet(ReadWhole(base / kAlphabetFile), alphabet, problem)) {
      return std::string(kAlphabetFile) + "：" + problem;
    }
    const OrtRuntime& runtime = BindOrtRuntime((base / kRuntimeLibrary).string());
    if (runtime.api == nullptr) return runtime.problem;
    api_ = runtime.api;
    std::string error = TakeStatus(
        *api_, api_->CreateCpuMemoryInfo(kOrtArenaAllocator, kOrtMemTypeDefault, &memory_));
    if (error.empty())
      error = TakeStatus(*api_, api_->CreateEnv(kOrtLoggingLevelError, "ombrix", &env_));
    if (!error.empty()) return "ONNX Runtime：" + error;
    OrtSessionOptions* options = nullptr;
    error = TakeStatus(*api_, api_->CreateSessionOptions(&options));
    if (!error.empty()) return "ONNX Runtime：" + error;
    // Every core for the work inside each step; steps one after another.
    const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    error = TakeStatus(*api_, api_->SetIntraOpNumThreads(options, cores));
    // Workers that wait for work spinning cost as much CPU again on a busy
    // machine (measured: 21 s against 11 s of CPU for the corpus test with
    // two of them), and the window and other programs need the cores too.
    if (error.empty()) {
      error = TakeStatus(
          *api_, api_->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    }
    if (error.empty()) error = TakeStatus(*api_, api_->SetInterOpNumThreads(options, 1));
    if (error.empty()) {
      error = TakeStatus(*api_, api_->SetSessionGraphOptimizationLevel(options, kOrtEnableAll));
    }
    if (error.empty()) error = LoadModel(base / kDetectorModel, options, detector);
    if (error.empty()) error = LoadModel(base / kClassifierModel, options, classifier);
    if (error.empty()) error = LoadModel(base / kRecognizerModel, options, recognizer);
    api_->ReleaseSessionOptions(options);
    return error;
  }

  std::string LoadModel(const fs::path& path, OrtSessionOptions* options, Model& model) {
    const std::string name = path.filename().string();
    std::string error =
        TakeStatus(*api_, api_->CreateSession(env_, path.c_str(), options, &model.session));
    if (!error.empty()) return name + " 无法载入（文件可能已损坏）：" + error;
    OrtAllocator* allocator = nullptr;
    error = TakeStatus(*api_, api_->GetAllocatorWithDefaultOptions(&allocator));
    for (int which = 0; which < 2 && error.empty(); ++which) {
      char* text = nullptr;
      error = TakeStatus(
          *api_, which == 0 ? api_->SessionGetInputName(model.session, 0, allocator, &text)
                            : api_->SessionGetOutputName(model.session, 0, allocator, &text));
      if (error.empty() && text != nullptr) {
        (which == 0 ? model.input : model.output) = text;
        TakeStatus(*api_, api_->AllocatorFree(allocator, text));
      }
    }
    if (!error.empty()) return name + "：" + error;
    return {};
  }

  std::string problem_;
  std::mutex mutex_;
  const OrtFunctions* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
};

Engine& EngineFor(const std::string& folder) {
  static std::mutex mutex;
  // One engine per folder, kept for the run (as the libraries are).
  static auto* const engines = new std::map<std::string, std::unique_ptr<Engine>>();
  std::lock_guard lock(mutex);
  auto it = engines->find(folder);
  if (it == engines->end()) {
    it = engines->emplace(folder, std::make_unique<Engine>(folder)).first;
  }
  return *it->second;
}

std::string g_runtimeVersion;
std::mutex g_versionMutex;

// NCHW, B G R planes.
void Planes(const RgbImage& image, const float mean[3], const float deviation[3], float* out,
            int paddedWidth) {
  const size_t plane = static_cast<size_t>(image.height) * paddedWidth;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      for (int c = 0; c < 3; ++c) {
        out[c * plane + static_cast<size_t>(y) * paddedWidth + x] =
            (p[2 - c] / 255.0f - mean[c]) / deviation[c];
      }
    }
  }
}

int RoundTo32(float v) { return std::max(32, static_cast<int>(std::lround(v / 32)) * 32); }

bool Stop(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

std::vector<Quad> Detect(Engine& engine, const RgbImage& image, std::string& problem,
                         bool& failed) {
  const DetectorSize size = DetectorInputSize(image.width, image.height);
  const int width = size.width;
  const int height = size.height;
  const RgbImage resized = Resized(image, width, height);
  Tensor input;
  input.shape = {1, 3, height, width};
  input.values.assign(static_cast<size_t>(3) * width * height, 0.0f);
  Planes(resized, kDetectorMean, kDetectorDeviation, input.values.data(), width);
  Tensor output;
  if (!engine.Run(engine.detector, input, output, problem)) {
    failed = true;
    return {};
  }
  if (output.shape.size() != 4 || output.shape[2] != height || output.shape[3] != width) {
    problem = std::string(kDetectorModel) + " 的输出不对";
    failed = true;
    return {};
  }
  std::vector<Quad> boxes = BoxesFromProbabilityMap(output.values.data(), width, height);
  const float sx = static_cast<float>(image.width) / width;
  const float sy = static_cast<float>(image.height) / height;
  for (Quad& box : boxes) {
    for (Point& p : box.corners) {
      p.x = std::clamp(p.x * sx, 0.0f, static_cast<float>(image.width));
      p.y = std::clamp(p.y * sy, 0.0f, static_cast<float>(image.height));
    }
  }
  return boxes;
}

// The line as the recogniser and the classifier take it: 48 pixels high,
// at most `mostWidth` wide, the rest of `paddedWidth` left at 0.
void LineTensor(const RgbImage& line, int mostWidth, int paddedWidth, float* out) {
  const float ratio = static_cast<float>(line.width) / std::max(1, line.height);
  const int width = std::clamp(static_cast<int>(std::ceil(kLineHeight * ratio)), 1, mostWidth);
  const RgbImage resized = Resized(line, width, kLineHeight);
  static constexpr float kHalf[3] = {0.5f, 0.5f, 0.5f};
  Planes(resized, kHalf, kHalf, out, paddedWidth);
}

// The middle of a long line, as wide as the classifier looks (4 times its
// height): a whole long line squeezed into 192 x 48 is a smear of strokes,
// which the classifier now and then takes for upside-down text (a line of
// 47 characters was turned over and lost).
RgbImage ClassifierSample(const RgbImage& line) {
  const int width = line.height * kClassifierWidth / kLineHeight;
  if (line.width <= width) return line;
  Quad middle;
  const float left = static_cast<float>(line.width - width) / 2;
  const float right = left + width;
  const float bottom = static_cast<float>(line.height);
  middle.corners = {{{left, 0}, {right, 0}, {right, bottom}, {left, bottom}}};
  return CropQuad(line, middle);
}

bool UpsideDown(Engine& engine, const RgbImage& line, std::string& problem, bool& failed) {
  Tensor input;
  input.shape = {1, 3, kLineHeight, kClassifierWidth};
  input.values.assign(static_cast<size_t>(3) * kLineHeight * kClassifierWidth, 0.0f);
  LineTensor(ClassifierSample(line), kClassifierWidth, kClassifierWidth, input.values.data());
  Tensor output;
  if (!engine.Run(engine.classifier, input, output, problem)) {
    failed = true;
    return false;
  }
  if (output.values.size() != 2) {
    problem = std::string(kClassifierModel) + " 的输出不对";
    failed = true;
    return false;
  }
  return output.values[1] > output.values[0] && output.values[1] >= kUpsideDownCertainty;
}

int RecognizerWidth(const RgbImage& line) {
  const float ratio = static_cast<float>(line.width) / std::max(1, line.height);
  return std::clamp(static_cast<int>(std::ceil(kLineHeight * ratio)), 1, kMostLineWidth);
}

// Lines of similar length can be read together, up to kBatch in one run of
// the model; measured on the corpus test, batches of 6 cost as much CPU time
// as one line a run (21.8 s against 20.9 s), so each line is read alone,
// which pads nothing.
constexpr size_t kBatch = 1;

std::vector<DecodedLine> RecognizeAll(Engine& engine, const std::vector<const RgbImage*>& lines,
                                      std::string& problem, bool& failed,
                                      const std::atomic<bool>* cancel) {
  std::vector<DecodedLine> decoded(lines.size());
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return RecognizerWidth(*lines[a]) < RecognizerWidth(*lines[b]);
  });
  for (size_t first = 0; first < order.size(); first += kBatch) {
    if (Stop(cancel)) return decoded;
    const size_t count = std::min(kBatch, order.size() - first);
    int padded = kLeastLineWidth;
    for (size_t k = 0; k < count; ++k)
      padded = std::max(padded, RecognizerWidth(*lines[order[first + k]]));
    Tensor input;
    input.shape = {static_cast<int64_t>(count), 3, kLineHeight, padded};
    const size_t each = static_cast<size_t>(3) * kLineHeight * padded;
    input.values.assign(each * count, 0.0f);
    for (size_t k = 0; k < count; ++k) {
      const RgbImage& line = *lines[order[first + k]];
      LineTensor(line, RecognizerWidth(line), padded, input.values.data() + k * each);
    }
    Tensor output;
    if (!engine.Run(engine.recognizer, input, output, problem)) {
      failed = true;
      return decoded;
    }
    if (output.shape.size() != 3 || output.shape[0] != static_cast<int64_t>(count) ||
        output.shape[2] != static_cast<int64_t>(engine.alphabet.classes())) {
      problem = std::string(kRecognizerModel) + " 与 " + kAlphabetFile + " 不配套";
      failed = true;
      return decoded;
    }
    const size_t steps = static_cast<size_t>(output.shape[1]);
    const size_t classes = static_cast<size_t>(output.shape[2]);
    for (size_t k = 0; k < count; ++k) {
      DecodedLine line =
          CtcGreedy(output.values.data() + k * steps * classes, steps, classes, engine.alphabet);
      line.text = WithWordSpaces(line, engine.alphabet);
      decoded[order[first + k]] = std::move(line);
    }
  }
  return decoded;
}

DecodedLine Recognize(Engine& engine, const RgbImage& line, std::string& problem, bool& failed) {
  std::vector<DecodedLine> one = RecognizeAll(engine, {&line}, problem, failed, nullptr);
  return failed || one.empty() ? DecodedLine() : std::move(one.front());
}

}  // namespace

DetectorSize DetectorInputSize(int width, int height) {
  const int longest = std::max({width, height, 1});
  float scale = 1;
  if (longest > kDetectorLongestSide) {
    scale = static_cast<float>(kDetectorLongestSide) / longest;
  } else if (longest < kDetectorShortestLongSide) {
    scale = std::min(kMostEnlargement, static_cast<float>(kDetectorShortestLongSide) / longest);
  }
  return {std::min(RoundTo32(width * scale), kDetectorLongestSide),
          std::min(RoundTo32(height * scale), kDetectorLongestSide)};
}

std::string MissingNeuralFiles(const std::string& folder) {
  if (folder.empty()) return "没有找到神经网络识别的文件夹";
  std::string missing;
  for (const char* name : kNeuralFiles) {
    std::error_code error;
    const fs::path path = fs::path(folder) / name;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) == 0 || error) {
      if (!missing.empty()) missing += "、";
      missing += name;
    }
  }
  return missing.empty() ? missing : "缺少 " + missing + "（在 " + folder + "）";
}

std::string PrepareReader(const std::string& folder) {
  Engine& engine = EngineFor(folder);
  if (engine.problem().empty()) {
    const OrtRuntime& runtime = BindOrtRuntime((fs::path(folder) / kRuntimeLibrary).string());
    std::lock_guard lock(g_versionMutex);
    g_runtimeVersion = runtime.version;
  }
  return engine.problem();
}

std::string RuntimeVersion() {
  std::lock_guard lock(g_versionMutex);
  return g_runtimeVersion;
}

Reading ReadText(const std::string& folder, const RgbImage& image,
                 const std::atomic<bool>* cancel) {
  Reading reading;
  if (std::string problem = PrepareReader(folder); !problem.empty()) {
    reading.problem = problem;
    return reading;
  }
  Engine& engine = EngineFor(folder);
  std::lock_guard lock(engine.mutex());
  if (image.empty()) {
    reading.ok = true;
    return reading;
  }
  bool failed = false;
  const std::vector<Quad> boxes = Detect(engine, image, reading.problem, failed);
  if (failed) return reading;
  // Columns one by one; lines cut out, turned upright, then read in batches.
  std::vector<RgbImage> crops;
  std::vector<TextLine> found;
  for (const Quad& box : boxes) {
    if (Stop(cancel)) {
      reading.cancelled = true;
      return reading;
    }
    RgbImage crop = CropQuad(image, box);
    TextLine line;
    line.box = box;
    if (crop.height >= kColumnRatio * crop.width) {
      // A column: read as characters set in a row, and as the column turned
      // on its side (Latin text running upwards); the surer reading wins.
      line.vertical = true;
      DecodedLine best;
      const RgbImage row = ColumnAsRow(crop);
      if (!row.empty()) best = Recognize(engine, row, reading.problem, failed);
      if (failed) return reading;
      RgbImage turned = RotateLeft(crop);
      if (UpsideDown(engine, turned, reading.problem, failed)) turned = Rotate180(turned);
      if (failed) return reading;
      DecodedLine sideways = Recognize(engine, turned, reading.problem, failed);
      if (failed) return reading;
      if (sideways.confidence > best.confidence + 0.05f) {
        best = sideways;
        line.vertical = false;
      }
      line.text = std::move(best.text);
      line.confidence = best.confidence;
      const bool blank = line.text.find_first_not_of(' ') == std::string::npos;
      if (!blank && line.confidence >= kLeastConfidence) reading.lines.push_back(std::move(line));
      continue;
    }
    if (UpsideDown(engine, crop, reading.problem, failed)) crop = Rotate180(crop);
    if (failed) return reading;
    crops.push_back(std::move(crop));
    found.push_back(std::move(line));
  }
  std::vector<const RgbImage*> pointers;
  for (const RgbImage& crop : crops) pointers.push_back(&crop);
  std::vector<DecodedLine> decoded =
      RecognizeAll(engine, pointers, reading.problem, failed, cancel);
  if (failed) return reading;
  if (Stop(cancel)) {
    reading.cancelled = true;
    return reading;
  }
  for (size_t i = 0; i < found.size(); ++i) {
    TextLine& line = found[i];
    line.text = std::move(decoded[i].text);
    line.confidence = decoded[i].confidence;
    const bool blank = line.text.find_first_not_of(' ') == std::string::npos;
    if (blank || line.confidence < kLeastConfidence) continue;
    reading.lines.push_back(std::move(line));
  }
  reading.ok = true;
  return reading;
}

}  // namespace ombrix::neural
