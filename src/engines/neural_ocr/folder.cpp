/*
 * Finds the folder of neural OCR model files. The environment variable wins outright. Otherwise it
 * tries, in order, a folder beside the program, the share folder next to it, and the build-time
 * folder. It takes the first with no missing files, then any that merely exists, and returns empty
 * if none does.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "engines/neural_ocr/neural_reader.h"

namespace ombrix::neural {

namespace fs = std::filesystem;

std::string NeuralFolder() {
  if (const char* chosen = std::getenv("OMBRIX_NEURAL_OCR_DIR"); chosen != nullptr) return chosen;
  std::vector<fs::path> candidates;
  std::error_code error;
  // If the link cannot be read, only the build-time folder remains as a candidate.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path folder = program.parent_path();
    candidates.push_back(folder / "neural-ocr");
    candidates.push_back((folder / ".." / "share" / "ombrix" / "neural-ocr").lexically_normal());
  }
  const std::string built = OMBRIX_NEURAL_OCR_BUILD_FOLDER;
  if (!built.empty()) candidates.emplace_back(built);
  for (const fs::path& candidate : candidates) {
    if (MissingNeuralFiles(candidate.string()).empty()) return candidate.string();
  }
  for (const fs::path& candidate : candidates) {
    if (fs::is_directory(candidate, error)) return candidate.string();
  }
  return {};
}

}  // namespace ombrix::neural
