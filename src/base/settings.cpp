#include "base/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

#include "base/regular_file.h"
#include "text/text.h"

namespace ombrix {

namespace {

constexpr const char* kBlanks = " \t\r\n";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p, new folders private to the user.
int MakeFolders(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string parent = ParentFolder(folder);
  if (parent != folder) {
    if (const int error = MakeFolders(parent); error != 0) return error;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// A save that was killed leaves its temporary file (".ombrix.ini.XXXXXX")
// beside the settings. Those of ours that no save can still be writing (a
// minute old) go at the next save; a younger one may be another instance's
// save under way.
void RemoveStaleTemporaries(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = "." + base + ".";
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < 60) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::string SettingsFilePath() {
  if (const char* explicitPath = std::getenv("OMBRIX_CONFIG"); explicitPath && *explicitPath)
    return explicitPath;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::string(xdg) + "/ombrix/ombrix.ini";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/ombrix/ombrix.ini";
}

bool SettingFromEnvironment(const std::string& name) {
  const char* fromEnv = std::getenv(name.c_str());
  return fromEnv != nullptr && *fromEnv != '\0';
}

bool ParseSettingLine(std::string_view line, std::string* name, std::string* value) {
  // Editors that save "UTF-8 with BOM" put one before the first line.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  line = Trim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return false;
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  if (name) *name = std::string(Trim(line.substr(0, eq)));
  if (value) *value = std::string(v);
  return true;
}

namespace {

// A settings file that cannot be read is said once per run, on stderr: the
// program then runs as without one.
void TellUnreadable(const std::string& path, int error) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  const std::string why = error == EFBIG
                              ? "超过 " + std::to_string(kLargestSettingsFile / 1024) + " KB"
                          : error == EINVAL ? "不是普通文件"
                                            : std::strerror(error);
  std::fprintf(stderr, "ombrix: 没有读取设置文件 %s（%s），各项设置按未设置处理\n", path.c_str(),
               why.c_str());
}

}  // namespace

std::string Setting(const std::string& name) {
  if (const char* fromEnv = std::getenv(name.c_str()); fromEnv && *fromEnv) return fromEnv;
  const std::string path = SettingsFilePath();
  std::string bytes;
  if (const int error = ReadSettingsFile(path, bytes); error != 0) {
    TellUnreadable(path, error);
    return {};
  }
  // The last line for a name wins, as in most INI readers.
  return SettingsDocument(std::move(bytes)).Value(name);
}

std::string SettingText(const std::string& name) { return Utf8ToGbk(Setting(name)); }

std::vector<std::string> UnsetSettings(std::initializer_list<std::string_view> names) {
  std::vector<std::string> unset;
  for (std::string_view name : names)
    if (Setting(std::string(name)).empty()) unset.emplace_back(name);
  return unset;
}

std::string SettingsDocument::Value(std::string_view name) const {
  std::string value;
  std::string lineName;
  std::string lineValue;
  size_t pos = 0;
  while (pos < bytes_.size()) {
    size_t end = bytes_.find('\n', pos);
    if (end == std::string::npos) end = bytes_.size();
    if (ParseSettingLine(std::string_view(bytes_).substr(pos, end - pos), &lineName, &lineValue) &&
        lineName == name)
      value = lineValue;
    pos = end + 1;
  }
  return value;
}

void SettingsDocument::SetValue(std::string_view name, std::string_view value) {
  std::string written;
  for (char c : value)
    if (c != '\r' && c != '\n') written += c;
  const bool trimmed = !written.empty() && (Trim(written).size() != written.size());
  const bool quoted = written.size() >= 2 && written.front() == '"' && written.back() == '"';
  if (trimmed || quoted) written = '"' + written + '"';

  // The line the reader takes is the last one that names the setting.
  size_t found = std::string::npos;
  size_t foundEnd = 0;
  std::string lineName;
  size_t pos = 0;
  while (pos < bytes_.size()) {
    size_t end = bytes_.find('\n', pos);
    if (end == std::string::npos) end = bytes_.size();
    if (ParseSettingLine(std::string_view(bytes_).substr(pos, end - pos), &lineName, nullptr) &&
        lineName == name) {
      found = pos;
      foundEnd = end;
    }
    pos = end + 1;
  }
  if (found != std::string::npos) {
    const size_t eq = bytes_.find('=', found);
    // The line end stays as it was: "\r\n", "\n" or none at the end of the file.
    const size_t lineEnd =
        (foundEnd > found && bytes_[foundEnd - 1] == '\r') ? foundEnd - 1 : foundEnd;
    bytes_.replace(eq + 1, lineEnd - (eq + 1), written);
    return;
  }
  const size_t firstBreak = bytes_.find('\n');
  const bool crlf =
      firstBreak != std::string::npos && firstBreak > 0 && bytes_[firstBreak - 1] == '\r';
  const std::string lineBreak = crlf ? "\r\n" : "\n";
  if (!bytes_.empty() && bytes_.back() != '\n') bytes_ += lineBreak;
  bytes_ += name;
  bytes_ += '=';
  bytes_ += written;
  bytes_ += lineBreak;
}

int ReadSettingsFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // A FIFO in its place would hold every reader of a setting, the window
  // thread among them, until something wrote into it; a device would never end.
  const int fd = OpenRegularFile(path);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      bytes.clear();
      return error;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kLargestSettingsFile) {
      ::close(fd);
      bytes.clear();
      return EFBIG;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

int WriteSettingsFile(const std::string& path, const std::string& bytes, bool* fileRefused) {
  if (fileRefused != nullptr) *fileRefused = false;
  std::string target = path;
  // A settings file kept elsewhere and linked here stays where it is.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  const std::string folder = ParentFolder(target);
  if (const int error = MakeFolders(folder); error != 0) return error;
  // Asked with the rights files are opened with (not the real user's).
  if (::faccessat(AT_FDCWD, target.c_str(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    // A read-only file in a folder that takes new files is the file's own
    // doing; in a read-only folder the folder is what to mend first.
    if (fileRefused != nullptr)
      *fileRefused = ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
    return error;
  }

  const std::string base = target.substr(target.find_last_of('/') + 1);
  RemoveStaleTemporaries(folder, base);
  std::string temporary = folder + "/." + base + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  if (error == 0) error = WriteAll(fd, bytes);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

bool SettingOn(const std::string& name, bool unset) {
  std::string value = Setting(name);
  if (value.empty()) return unset;
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value != "0" && value != "false" && value != "no" && value != "off";
}

namespace {

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// host[:port] as an address may begin with: a dotted name whose labels are
// letters, digits and inner hyphens (IPv4 addresses among them),
// "localhost", or a bracketed IPv6 address.
bool IsHostAndPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  bool bracketed = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : text.substr(1, close - 1))
      if (!(IsAsciiLetterOrDigit(c) || c == ':' || c == '.')) return false;
    bracketed = true;
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      hasPort = true;
      port = after.substr(1);
    }
  } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    hasPort = true;
    port = text.substr(colon + 1);
  }
  if (hasPort) {
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return false;
  }
  if (bracketed || host == "localhost") return true;
  int labels = 0;
  size_t start = 0;
  while (start <= host.size()) {
    size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(IsAsciiLetterOrDigit(c) || c == '-')) return false;
    ++labels;
    start = dot + 1;
  }
  return labels >= 2;
}

}  // namespace

std::string CompleteWebAddress(std::string_view typed, std::string* problem) {
  auto fail = [problem](std::string why) {
    if (problem != nullptr) *problem = std::move(why);
    return std::string();
  };
  if (problem != nullptr) problem->clear();
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
  if (typed.empty()) return {};
  for (char c : typed) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F)
      return fail("网址里不能有空格或控制字符");
  }
  std::string lower(typed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto restOf = [&](std::string_view scheme) -> std::optional<std::string_view> {
    if (lower.rfind(scheme, 0) != 0) return std::nullopt;
    return typed.substr(scheme.size());
  };
  std::optional<std::string_view> rest = restOf("https://");
  if (!rest) rest = restOf("http://");
  const size_t hostEnd = [](std::string_view text) {
    const size_t end = text.find_first_of("/?#");
    return end == std::string_view::npos ? text.size() : end;
  }(rest ? *rest : typed);
  if (rest) {
    if (hostEnd == 0) {
      return fail("“" + std::string(typed.substr(0, typed.size() - rest->size())) +
                  "”后面缺少主机名");
    }
    // A host a browser would take; user information and the like are for
    // the HTTP clients to refuse, with their own reasons.
    return std::string(typed);
  }
  if (const size_t scheme = typed.find("://"); scheme != std::string_view::npos) {
    return fail("不是 http 或 https 开头的地址（这里是 " +
                std::string(typed.substr(0, scheme + 3)) + "）");
  }
  if (IsHostAndPort(typed.substr(0, hostEnd))) return "https://" + std::string(typed);
  return fail(
      "不是网址：请写成 https://主机名/路径 的样子（只写主机名和路径时会自动加上 https://）");
}

std::string AddressSetting(const std::string& name, std::string* problem) {
  return CompleteWebAddress(Setting(name), problem);
}

}  // namespace ombrix
