// What a later start (or any local program of the user's) sends the running
// instance: any bytes, arriving in any pieces. Held to a plain reading of the
// rule (one whole line within the limit, a deadline still ahead when it
// names one), the same verdict however the bytes are cut, and requests that
// go there and back unchanged.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/single_instance.h"
#include "fuzz_kit.h"

namespace {

using namespace ombrix;
using ombrix::fuzz::Input;
using Verdict = InstanceMessage::Verdict;

constexpr std::int64_t kNow = 1'000'000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

InstanceMessage Plain(std::string_view received) {
  const std::size_t end = received.find('\n');
  if (end == std::string_view::npos)
    return {received.size() > kLongestInstanceLine ? Verdict::Refused : Verdict::Incomplete, {}};
  if (end > static_cast<std::size_t>(kLongestInstanceLine)) return {Verdict::Refused, {}};
  std::string line(received.substr(0, end));
  while (!line.empty() && IsBlank(line.front())) line.erase(0, 1);
  while (!line.empty() && IsBlank(line.back())) line.pop_back();
  if (line.rfind("by ", 0) != 0) return {Verdict::Request, line};
  // "by", a space, decimal digits (a minus sign allowed), a space, the request.
  std::size_t i = 3;
  const std::size_t digitsStart = i;
  if (i < line.size() && line[i] == '-') ++i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  const bool hasDigits = i > digitsStart && line[i - 1] != '-';
  if (!hasDigits || i >= line.size() || line[i] != ' ') return {Verdict::Refused, {}};
  std::int64_t deadline = 0;
  const auto [stop, error] = std::from_chars(line.data() + digitsStart, line.data() + i, deadline);
  if (error != std::errc()) return {Verdict::Refused, {}};  // too big for the clock
  if (kNow >= deadline) return {Verdict::Late, {}};
  return {Verdict::Request, line.substr(i + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t cuts = in.Byte();
  const std::string_view received = in.Rest();

  const InstanceMessage message = ReadInstanceMessage(received, kNow);
  const InstanceMessage plain = Plain(received);
  FUZZ_CHECK_EQ(static_cast<int>(message.verdict), static_cast<int>(plain.verdict));
  FUZZ_CHECK_EQ(message.line, plain.line);
  if (message.verdict == Verdict::Request) {
    FUZZ_CHECK(message.line.size() <= static_cast<std::size_t>(kLongestInstanceLine));
    FUZZ_CHECK(message.line.find('\n') == std::string::npos);
    // What the instance carries out is a request it knows, written the one way.
    if (const std::optional<StartRequest> request = DecodeRequest(message.line))
      FUZZ_CHECK_EQ(EncodeRequest(*request), message.line);
  }

  // The bytes as they arrive, piece by piece: no verdict before the line is
  // whole (or too long), and then the same one as for all of them.
  const std::size_t newline = received.find('\n');
  const std::size_t whole = newline == std::string_view::npos ? received.size() : newline + 1;
  for (int k = 1; k <= (cuts & 7); ++k) {
    const std::size_t at = received.size() * k / 8;
    const InstanceMessage part = ReadInstanceMessage(received.substr(0, at), kNow);
    if (at >= whole && newline != std::string_view::npos) {
      FUZZ_CHECK_EQ(static_cast<int>(part.verdict), static_cast<int>(message.verdict));
      FUZZ_CHECK_EQ(part.line, message.line);
    } else if (at <= static_cast<std::size_t>(kLongestInstanceLine)) {
      FUZZ_CHECK_EQ(static_cast<int>(part.verdict), static_cast<int>(Verdict::Incomplete));
    } else {
      FUZZ_CHECK_EQ(static_cast<int>(part.verdict), static_cast<int>(Verdict::Refused));
    }
  }

  // Every request a start sends, before its deadline and after it.
  for (const ToolName& tool : ToolNames()) {
    if (tool.name[0] % 8 != (cuts >> 3) % 8) continue;
    const std::string line = EncodeRequest({StartRequest::Kind::Tool, tool.name});
    const std::string sent = "by " + std::to_string(kNow + 1 + cuts) + " " + line + "\n";
    const InstanceMessage taken = ReadInstanceMessage(sent + std::string(received), kNow);
    FUZZ_CHECK(taken.verdict == Verdict::Request);
    FUZZ_CHECK_EQ(taken.line, line);
    const InstanceMessage late =
        ReadInstanceMessage("by " + std::to_string(kNow - cuts) + " " + line + "\n", kNow);
    FUZZ_CHECK(late.verdict == Verdict::Late);
  }
  return 0;
}
