// ONNX Runtime's C API, the few pieces the neural text reader calls, bound at
// first use from the runtime library found beside the models.
//
// The runtime ships no headers here, so the pieces are declared from its
// documented C API: OrtGetApiBase() is the one exported function; the
// OrtApiBase it returns has two members, GetApi(version) and
// GetVersionString(); GetApi returns the OrtApi, a struct made only of
// function pointers whose order is fixed (new functions are only ever
// appended, so a table asked for at version N is a prefix of later ones).
// Each function used below is taken from that table by its position in the
// documented struct, counted from 0 (CreateStatus, GetErrorCode,
// GetErrorMessage, CreateEnv, ...). Enumerations travel as int, their
// documented values written out where they are used.
//
// A wrong position calls the wrong function: tests/engines/neural_ocr_runtime_test
// asks for the version string, reads the message of a deliberate error
// (a model that does not exist) and runs the real models, which no wrong
// position would survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrix::neural {

// Opaque handles of the runtime.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;

// The functions used, typed as the API documents them (OrtStatus* is null on
// success and then needs no release).
struct OrtFunctions {
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateEnv)(int logSeverity, const char* logId, OrtEnv** out);
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* modelPath, const OrtSessionOptions*,
                              OrtSession** out);
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* inputNames,
                    const OrtValue* const* inputs, size_t inputCount,
                    const char* const* outputNames, size_t outputCount, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int threads);
  OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions*, int threads);
  OrtStatus* (*SessionGetInputName)(const OrtSession*, size_t index, OrtAllocator*, char** out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t index, OrtAllocator*, char** out);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t bytes,
                                               const int64_t* shape, size_t rank, int elementType,
                                               OrtValue** out);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
  OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);
  OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, int64_t* dims, size_t count);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*CreateCpuMemoryInfo)(int allocatorType, int memoryType, OrtMemoryInfo** out);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* pointer);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char* key, const char* value);
};

// Positions in the documented OrtApi struct (0-based).
namespace ort_index {
inline constexpr size_t kGetErrorMessage = 2;
inline constexpr size_t kCreateEnv = 3;
inline constexpr size_t kCreateSession = 7;
inline constexpr size_t kRun = 9;
inline constexpr size_t kCreateSessionOptions = 10;
inline constexpr size_t kSetSessionGraphOptimizationLevel = 23;
inline constexpr size_t kSetIntraOpNumThreads = 24;
inline constexpr size_t kSetInterOpNumThreads = 25;
inline constexpr size_t kSessionGetInputName = 36;
inline constexpr size_t kSessionGetOutputName = 37;
inline constexpr size_t kCreateTensorWithDataAsOrtValue = 49;
inline constexpr size_t kGetTensorMutableData = 51;
inline constexpr size_t kGetDimensionsCount = 61;
inline constexpr size_t kGetDimensions = 62;
inline constexpr size_t kGetTensorTypeAndShape = 65;
inline constexpr size_t kCreateCpuMemoryInfo = 69;
inline constexpr size_t kAllocatorFree = 76;
inline constexpr size_t kGetAllocatorWithDefaultOptions = 78;
inline constexpr size_t kReleaseEnv = 92;
inline constexpr size_t kReleaseStatus = 93;
inline constexpr size_t kReleaseMemoryInfo = 94;
inline constexpr size_t kReleaseSession = 95;
inline constexpr size_t kReleaseValue = 96;
inline constexpr size_t kReleaseTensorTypeAndShapeInfo = 99;
inline constexpr size_t kReleaseSessionOptions = 100;
inline constexpr size_t kAddSessionConfigEntry = 130;
}  // namespace ort_index

// The API version asked for: every function above is in it, and any later
// runtime still answers it.
inline constexpr uint32_t kOrtApiVersion = 16;

// Documented enumeration values.
inline constexpr int kOrtLoggingLevelError = 3;
inline constexpr int kOrtEnableAll = 99;       // GraphOptimizationLevel
inline constexpr int kOrtArenaAllocator = 1;   // OrtAllocatorType
inline constexpr int kOrtMemTypeDefault = 0;   // OrtMemType
inline constexpr int kTensorElementFloat = 1;  // ONNXTensorElementDataType

struct OrtRuntime {
  const OrtFunctions* api = nullptr;  // null when the library could not be used
  std::string version;                // "1.30.0"
  std::string problem;                // why api is null (UTF-8)
};

// Binds the runtime library at `libraryPath` once per process and path;
// later calls for the same path get the first call's answer.
const OrtRuntime& BindOrtRuntime(const std::string& libraryPath);

// The message of `status` (released here), "" for success.
std::string TakeStatus(const OrtFunctions& api, OrtStatus* status);

}  // namespace ombrix::neural
