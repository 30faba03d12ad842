// Reading url-encoded form bodies in the servers that play remote services.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::testkit {

// %XX escapes decoded; a malformed escape is kept as written. "+" stays "+":
// the clients under test always escape a space as %20.
inline std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of a form body in their order, names and values as sent.
inline std::vector<std::pair<std::string, std::string>> FormFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view field = body.substr(pos, amp - pos);
    const size_t eq = field.find('=');
    if (eq == std::string_view::npos)
      fields.emplace_back(std::string(field), std::string());
    else
      fields.emplace_back(std::string(field.substr(0, eq)), std::string(field.substr(eq + 1)));
    pos = amp + 1;
  }
  return fields;
}

// The raw (still escaped) value of field `name`; "" when absent.
inline std::string FormField(std::string_view body, std::string_view name) {
  for (const auto& [key, value] : FormFields(body))
    if (key == name) return value;
  return {};
}

}  // namespace ombrix::testkit
