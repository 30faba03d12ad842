/*
 * Writes one timestamped line per startup step to wherever OMBRIX_STARTUP_TRACE points, deciding
 * that target once, on the first call.
 */
#include "base/startup_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ombrix {

namespace {

// -1: no trace; 2: stderr; otherwise the file named by the variable.
int TraceFile() {
  const char* target = std::getenv("OMBRIX_STARTUP_TRACE");
  if (target == nullptr) return -1;
  if (*target == '\0') return STDERR_FILENO;
  return ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

void TraceStartupStep(const char* step) {
  // Opened once and never closed. A failed open yields -1 and silences the trace for the whole
  // run.
  static const int file = TraceFile();
  if (file < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Example: 12 s and 345678901 ns give 12345678 microseconds.
  const long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "ombrix-trace %s %lld\n", step, micros);
  // snprintf returns the untruncated length, so the write is capped at the 159 characters the
  // buffer holds.
  if (n > 0) (void)!::write(file, line, static_cast<size_t>(n < 160 ? n : 159));
}

}  // namespace ombrix
