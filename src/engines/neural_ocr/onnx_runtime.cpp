/*
 * Binds ONNX Runtime's C API at run time from a library path. It loads the library, resolves its
 * exported entry point, asks for the function table at kOrtApiVersion and copies each needed
 * function pointer from its documented position. Results are cached per path under a mutex for the
 * life of the process, so every later caller gets the first bind's answer, including its failure
 * reason. TakeStatus turns a returned status into its message and releases it.
 */
#include "engines/neural_ocr/onnx_runtime.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/shared_library.h"

namespace ombrix::neural {

namespace {

// Read through the pointer the library returns, so member order must match the runtime's layout
// exactly.
struct OrtApiBase {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

struct EntryPoint {
  const OrtApiBase* (*OrtGetApiBase)() = nullptr;
};

// Reinterprets table entry `index` as the slot's function type; the index must lie within the
// table that was asked for.
template <typename Function>
void Take(const void* const* table, size_t index, Function*& slot) {
  slot = reinterpret_cast<Function*>(const_cast<void*>(table[index]));
}

OrtRuntime Bind(const std::string& libraryPath) {
  OrtRuntime runtime;
  EntryPoint entry;
  if (!BindLibrariesInto(entry, {libraryPath.c_str()}, [](LibrarySet& set, EntryPoint& table) {
        set.Bind(table.OrtGetApiBase, "OrtGetApiBase");
      })) {
    runtime.problem = "无法加载 " + libraryPath;
    return runtime;
  }
  const OrtApiBase* base = entry.OrtGetApiBase();
  if (base == nullptr || base->GetApi == nullptr || base->GetVersionString == nullptr) {
    runtime.problem = libraryPath + " 不是可用的 ONNX Runtime";
    return runtime;
  }
  runtime.version = base->GetVersionString();
  // The version string is read first so that a null table, meaning the library does not answer
  // kOrtApiVersion, can be reported with the version it does have.
  const auto* table = static_cast<const void* const*>(base->GetApi(kOrtApiVersion));
  if (table == nullptr) {
    runtime.problem = "ONNX Runtime " + runtime.version + " 太旧";
    return runtime;
  }
  auto api = std::make_unique<OrtFunctions>();
  using namespace ort_index;
  Take(table, kGetErrorMessage, api->GetErrorMessage);
  Take(table, kCreateEnv, api->CreateEnv);
  Take(table, kCreateSession, api->CreateSession);
  Take(table, kRun, api->Run);
  Take(table, kCreateSessionOptions, api->CreateSessionOptions);
  Take(table, kSetSessionGraphOptimizationLevel, api->SetSessionGraphOptimizationLevel);
  Take(table, kSetIntraOpNumThreads, api->SetIntraOpNumThreads);
  Take(table, kSetInterOpNumThreads, api->SetInterOpNumThreads);
  Take(table, kSessionGetInputName, api->SessionGetInputName);
  Take(table, kSessionGetOutputName, api->SessionGetOutputName);
  Take(table, kCreateTensorWithDataAsOrtValue, api->CreateTensorWithDataAsOrtValue);
  Take(table, kGetTensorMutableData, api->GetTensorMutableData);
  Take(table, kGetDimensionsCount, api->GetDimensionsCount);
  Take(table, kGetDimensions, api->GetDimensions);
  Take(table, kGetTensorTypeAndShape, api->GetTensorTypeAndShape);
  Take(table, kCreateCpuMemoryInfo, api->CreateCpuMemoryInfo);
  Take(table, kAllocatorFree, api->AllocatorFree);
  Take(table, kGetAllocatorWithDefaultOptions, api->GetAllocatorWithDefaultOptions);
  Take(table, kReleaseEnv, api->ReleaseEnv);
  Take(table, kReleaseStatus, api->ReleaseStatus);
  Take(table, kReleaseMemoryInfo, api->ReleaseMemoryInfo);
  Take(table, kReleaseSession, api->ReleaseSession);
  Take(table, kReleaseValue, api->ReleaseValue);
  Take(table, kReleaseTensorTypeAndShapeInfo, api->ReleaseTensorTypeAndShapeInfo);
  Take(table, kReleaseSessionOptions, api->ReleaseSessionOptions);
  Take(table, kAddSessionConfigEntry, api->AddSessionConfigEntry);
  // Lives as long as the process, as the library does.
  runtime.api = api.release();
  return runtime;
}

}  // namespace

const OrtRuntime& BindOrtRuntime(const std::string& libraryPath) {
  static std::mutex mutex;
  // Never emptied: each library stays loaded, as its functions may be in use.
  static auto* const bound = new std::map<std::string, OrtRuntime>();
  std::lock_guard lock(mutex);
  auto it = bound->find(libraryPath);
  // Bind runs under the lock, so concurrent first calls for one path bind only once; failures are
  // cached too and are not retried, and std::map keeps returned references valid as other paths
  // are added.
  if (it == bound->end()) it = bound->emplace(libraryPath, Bind(libraryPath)).first;
  return it->second;
}

std::string TakeStatus(const OrtFunctions& api, OrtStatus* status) {
  if (status == nullptr) return {};
  std::string message = api.GetErrorMessage(status);
  // An empty message becomes "?" because callers take "" as success.
  if (message.empty()) message = "?";
  // Released only after copying, since the message text belongs to the status.
  api.ReleaseStatus(status);
  return message;
}

}  // namespace ombrix::neural
