// The settings file: any bytes (a byte-order mark, NUL bytes, CR line ends,
// very long lines) read the way a plain line-by-line reading of the INI rules
// reads them, through SettingsDocument and through Setting() on a file; and a
// value set with SetValue reads back as it was given while every other line
// stays byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/settings_catalog.h"
#include "fuzz_kit.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;

std::string settingsPath;

// The lines of `bytes` as the reader cuts them: at each "\n", the last piece
// counting only when it is not empty.
std::vector<std::string_view> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

// One line by the INI rules, written out step by step: a UTF-8 byte-order
// mark is dropped, blanks around the line, the name and the value too;
// comments and sections set nothing; a value in double quotes loses them.
bool PlainLine(std::string_view line, std::string* name, std::string* value) {
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  line = Trim(line);
  if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return false;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *name = std::string(Trim(line.substr(0, eq)));
  std::string_view v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *value = std::string(v);
  return true;
}

// Every name the bytes set, with the value of its last line.
std::map<std::string, std::string> PlainValues(std::string_view bytes) {
  std::map<std::string, std::string> values;
  std::string name;
  std::string value;
  for (std::string_view line : Lines(bytes))
    if (PlainLine(line, &name, &value)) values[name] = value;
  return values;
}

bool WriteWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

// A name SetValue is given: one of the program's, or letters, digits and "_".
std::string NameFrom(Input& in) {
  const std::uint8_t pick = in.Byte();
  const auto& catalog = SettingsCatalog();
  if (pick < 200 && !catalog.empty()) return catalog[pick % catalog.size()].name;
  std::string name;
  for (char c : in.Text()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      name += c;
  }
  return name.empty() ? std::string("Name") : name;
}

void CheckReading(std::string_view bytes) {
  const SettingsDocument document{std::string(bytes)};
  const std::map<std::string, std::string> plain = PlainValues(bytes);
  for (const auto& [name, value] : plain) FUZZ_CHECK_EQ(document.Value(name), value);
  for (const SettingEntry& entry : SettingsCatalog()) {
    const auto found = plain.find(entry.name);
    FUZZ_CHECK_EQ(document.Value(entry.name), found == plain.end() ? std::string() : found->second);
  }
  // The same through the file, as every part of the program reads it.
  // (Each reading reads the whole file: a few names are enough.)
  if (!WriteWhole(settingsPath, bytes)) return;
  int asked = 0;
  for (const auto& [name, value] : plain) {
    if (name.empty() || name.find('\0') != std::string::npos || std::getenv(name.c_str())) continue;
    FUZZ_CHECK_EQ(Setting(name), value);
    if (++asked == 4) break;
  }
}

void CheckSetting(std::string_view bytes, Input& in) {
  const std::string name = NameFrom(in);
  const std::string_view given = in.Text();
  std::string expected;
  for (char c : given)
    if (c != '\r' && c != '\n') expected += c;

  SettingsDocument document{std::string(bytes)};
  const std::map<std::string, std::string> before = PlainValues(bytes);
  document.SetValue(name, given);
  const std::string& after = document.Bytes();
  FUZZ_CHECK_EQ(document.Value(name), expected);
  std::map<std::string, std::string> changed = PlainValues(after);
  FUZZ_CHECK_EQ(changed[name], expected);
  changed.erase(name);
  std::map<std::string, std::string> others = before;
  others.erase(name);
  FUZZ_CHECK(changed == others);

  // Every line but the one written stays byte for byte: the same lines with
  // one replaced, or one added at the end.
  const std::vector<std::string_view> old = Lines(bytes);
  const std::vector<std::string_view> now = Lines(after);
  if (before.count(name)) {
    FUZZ_CHECK_EQ(now.size(), old.size());
    int differing = 0;
    for (std::size_t i = 0; i < old.size(); ++i) differing += old[i] != now[i];
    FUZZ_CHECK(differing <= 1);
  } else {
    FUZZ_CHECK_EQ(now.size(), old.size() + 1);
    for (std::size_t i = 0; i < old.size(); ++i) {
      // The last old line may get the line end it lacked.
      if (i + 1 == old.size() && !bytes.empty() && bytes.back() != '\n') {
        FUZZ_CHECK(now[i] == old[i] || now[i] == std::string(old[i]) + "\r");
      } else {
        FUZZ_CHECK(now[i] == old[i]);
      }
    }
    std::string newName;
    std::string newValue;
    FUZZ_CHECK(PlainLine(now.back(), &newName, &newValue));
    FUZZ_CHECK_EQ(newName, name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrix-fuzz-settings-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  settingsPath = pattern;
  ::setenv("OMBRIX_CONFIG", settingsPath.c_str(), 1);
  // The file decides every value read here, not the environment.
  for (const SettingEntry& entry : SettingsCatalog()) ::unsetenv(entry.name);
  std::atexit([] { ::unlink(settingsPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    CheckReading({});
    return 0;
  }
  Input in(data, size);
  // The first byte says where the file ends; what follows it names a
  // setting and its value.
  const std::uint8_t split = in.Byte();
  const std::string_view rest = in.Rest();
  const std::size_t cut = rest.empty() ? 0 : (rest.size() * split) / 256;
  const std::string_view bytes = rest.substr(0, cut == 0 ? rest.size() : cut);
  CheckReading(bytes);
  Input tail(data + 1 + bytes.size(), size - 1 - bytes.size());
  CheckSetting(bytes, tail);
  return 0;
}
