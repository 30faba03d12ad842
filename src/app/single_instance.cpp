#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/engine_folder.h"
#include "base/folders.h"

namespace ombrix {

namespace {

// A folder where nobody but this user can put or reach a socket: a real
// directory (not a link), ours, closed to everyone else.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string PrivateSubfolder(const std::string& parent) {
  if (parent.empty() || !IsPrivateFolder(parent)) return {};
  const std::string folder = parent + "/ombrix";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateFolder(folder) ? folder : std::string();
}

// The system's steady clock (CLOCK_MONOTONIC, the same in every process).
qint64 SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

InstanceMessage ReadInstanceMessage(std::string_view received, std::int64_t now) {
  using Verdict = InstanceMessage::Verdict;
  received = received.substr(0, kLongestInstanceLine + 1);
  const std::size_t end = received.find('\n');
  // Longer lines are not requests, however they arrive.
  if (end == std::string_view::npos)
    return {received.size() > kLongestInstanceLine ? Verdict::Refused : Verdict::Incomplete, {}};
  std::string_view line = Trimmed(received.substr(0, end));
  // "by <ms> <request>": the start gives up waiting for our word at that
  // moment of the system's steady clock. A request read later (this instance
  // was busy or stopped) was already reported as not carried out, and must
  // not be carried out now.
  if (line.starts_with("by ")) {
    const std::size_t space = line.find(' ', 3);
    if (space == std::string_view::npos) return {Verdict::Refused, {}};
    const std::string_view number = line.substr(3, space - 3);
    std::int64_t deadline = 0;
    const auto [stop, error] =
        std::from_chars(number.data(), number.data() + number.size(), deadline);
    if (number.empty() || error != std::errc() || stop != number.data() + number.size())
      return {Verdict::Refused, {}};
    if (now >= deadline) return {Verdict::Late, {}};
    line = line.substr(space + 1);
  }
  return {Verdict::Request, std::string(line)};
}

std::string InstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (std::string folder = PrivateSubfolder(runtime ? runtime : ""); !folder.empty()) return folder;
  std::string fallback = DeploymentFolder();
  while (fallback.size() > 1 && fallback.back() == '/') fallback.pop_back();
  return IsPrivateFolder(fallback) ? fallback : std::string();
}

SingleInstance::SingleInstance(std::string folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::TakeLock() {
  if (lockFd_ < 0) {
    lockFd_ = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return false;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    // A folder without locks: nobody can be found there, nor find us.
    ::close(lockFd_);
    lockFd_ = -1;
  }
  return false;
}

bool SingleInstance::Claim() {
  if (folder_.empty()) return true;
  if (TakeLock()) {
    Listen();
    return true;
  }
  // Held by a running instance; a lock that cannot be had at all leaves this
  // start on its own.
  return lockFd_ < 0;
}

void SingleInstance::Listen() {
  server_ = new QLocalServer(this);
  const QString path = QString::fromStdString(SocketPath());
  // Whatever is there was left by an instance that no longer holds the lock.
  QLocalServer::removeServer(path);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  if (!server_->listen(path)) {
    std::fprintf(stderr, "ombrix: %s\n", server_->errorString().toLocal8Bit().constData());
  }
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    Read(socket);
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  // A peek: a line that is not whole yet stays where it is until more comes.
  const QByteArray received = socket->peek(kLongestInstanceLine + 1);
  const InstanceMessage message = ReadInstanceMessage(
      std::string_view(received.constData(), static_cast<std::size_t>(received.size())),
      SteadyMilliseconds());
  switch (message.verdict) {
    case InstanceMessage::Verdict::Incomplete:
      return;
    case InstanceMessage::Verdict::Refused:
    case InstanceMessage::Verdict::Late:
      socket->abort();
      return;
    case InstanceMessage::Verdict::Request:
      break;
  }
  // The word first: the start that asked ends while the request is carried out.
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
  Q_EMIT Requested(message.line);
}

int SingleInstance::HandOverIfRunning(const std::string& line) {
  if (Claim()) return -1;
  std::string error;
  bool first = false;
  const int status = HandOver(line, &error, &first);
  if (first) return -1;
  if (status != 0) std::fprintf(stderr, "ombrix: %s\n", error.c_str());
  return status;
}

int SingleInstance::HandOver(const std::string& line, std::string* error, bool* becameFirst,
                             std::chrono::milliseconds limit) {
  *becameFirst = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, ms.count()));
  };
  const qint64 deadline = SteadyMilliseconds() + left();
  while (left() > 0) {
    // The running instance may be on its way out: its place is free then.
    if (TakeLock()) {
      Listen();
      *becameFirst = true;
      return 0;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath()));
    if (socket.waitForConnected(std::min(left(), 1000))) {
      socket.write("by " + QByteArray::number(deadline) + ' ' + QByteArray::fromStdString(line) +
                   '\n');
      if (socket.waitForBytesWritten(left())) {
        // It answers once its window thread gets to the request.
        while (!socket.canReadLine() && socket.waitForReadyRead(left())) {
        }
        if (socket.canReadLine() && socket.readLine().trimmed() == "ok") return 0;
      }
    } else {
      // Not listening yet (it is starting), or gone: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left(), 100)));
    }
  }
  *error = "正在运行的 Ombrix 没有回应，请稍后再试。";
  return 1;
}

}  // namespace ombrix
