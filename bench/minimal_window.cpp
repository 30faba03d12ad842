// The baseline for the start-up benchmark: a Qt program that shows one empty
// window. It traces its start as ombrix does (OMBRIX_STARTUP_TRACE names the
// file), so that the two programs' common steps can be set side by side.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Trace(const char* step) {
  const char* file = std::getenv("OMBRIX_STARTUP_TRACE");
  if (file == nullptr || *file == '\0') return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char line[96];
  const int n = std::snprintf(line, sizeof line, "ombrix-trace %s %lld\n", step,
                              static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Trace("main");
  QApplication app(argc, argv);
  Trace("application");
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal"));
  window.resize(361, 231);
  window.show();
  Trace("launcher-shown");
  return QApplication::exec();
}
