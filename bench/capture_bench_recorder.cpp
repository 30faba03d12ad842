// Records the default input for a given time with the capture module, as the
// speech-to-text and recorder windows do; the capture benchmark measures its
// CPU time. Usage: capture_bench_recorder <seconds> <channels> <bits> <rate> <file>
// Exit status 0 when the capture ran and left a complete file.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sound/capture.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s seconds channels bits rate file\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const std::string path = argv[5];
  if (ombrix::StartCapture(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), path) !=
      ombrix::kCaptureStarted) {
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  ombrix::StopCapture();
  // The file is complete on return: its size is the count in its first four bytes.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 1;
  unsigned char count[4] = {};
  const bool read = std::fread(count, 1, 4, file) == 4;
  std::fclose(file);
  struct stat info {};
  ::stat(path.c_str(), &info);
  const unsigned long expected =
      count[0] | count[1] << 8 | count[2] << 16 | static_cast<unsigned long>(count[3]) << 24;
  return read && expected == static_cast<unsigned long>(info.st_size) ? 0 : 1;
}
