/*
 * Converts between frames and the peer's text lines. A sent frame becomes "sent ID LEN DATA" in
 * uppercase hex, and an "inject ID [DATA]" or "disconnect" line becomes a command, or a BadCommand
 * carrying its reason when malformed.
 */
#include "PeerLines.h"

#include <charconv>
#include <vector>

#include "BusRecord.h"

namespace ztk::sim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kExtendedIdDigits = 8;
constexpr size_t kStandardIdDigits = 3;

void AppendHex(std::string& out, uint32_t value, size_t digits) {
  // Writes the most significant digit first, so value 0x1A with 3 digits gives "01A".
  for (size_t i = digits; i-- > 0;) out += kHexDigits[(value >> (4 * i)) & 0xF];
}

std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    // Words are split on spaces, tabs and carriage returns, so a line ending in CR LF parses the
    // same.
    size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

bool ParseHex(std::string_view text, uint32_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string FormatSentLine(const BusFrame& frame) {
  std::string line = "sent ";
  // The digit count carries the identifier kind, 8 for extended and 3 for standard: standard 0x7F
  // with data 01 02 gives "sent 07F 2 0102".
  AppendHex(line, frame.id, frame.extended ? kExtendedIdDigits : kStandardIdDigits);
  line += ' ';
  line += std::to_string(frame.length);
  if (frame.length > 0) line += ' ';
  for (size_t i = 0; i < frame.length && i < kMaxFrameLength; ++i)
    AppendHex(line, frame.data[i], 2);
  return line;
}

PeerCommand ParsePeerCommand(std::string_view line) {
  std::vector<std::string_view> words = SplitWords(line);
  if (words.size() == 1 && words[0] == "disconnect") return DisconnectCommand{};
  if (words.empty() || words[0] != "inject" || words.size() < 2 || words.size() > 3)
    return BadCommand{"expected 'inject ID [DATA]' or 'disconnect'"};
  InjectCommand inject;
  std::string_view id = words[1];
  // Exactly 8 digits mean an extended identifier and 1 to 3 a standard one, so "00000123" is
  // extended although its value fits 11 bits; 4 to 7 digits are refused.
  inject.frame.extended = id.size() == kExtendedIdDigits;
  if (!(inject.frame.extended || (id.size() >= 1 && id.size() <= kStandardIdDigits)) ||
      !ParseHex(id, inject.frame.id) ||
      inject.frame.id > (inject.frame.extended ? kExtendedIdMask : kStandardIdMask))
    return BadCommand{"identifier must be 1-3 hex digits (at most 7FF) or 8 (at most 1FFFFFFF)"};
  std::string_view data = words.size() == 3 ? words[2] : std::string_view();
  if (data.size() % 2 != 0 || data.size() > 2 * kMaxFrameLength)
    return BadCommand{"data must be an even number of hex digits, at most 16"};
  for (size_t i = 0; i < data.size() / 2; ++i) {
    uint32_t byte = 0;
    // Each pair of digits becomes one byte in order, so "0A1B" gives bytes 0x0A and 0x1B.
    if (!ParseHex(data.substr(2 * i, 2), byte)) return BadCommand{"data must be hex digits"};
    inject.frame.data[i] = static_cast<uint8_t>(byte);
  }
  // Without a data word the frame has length 0.
  inject.frame.length = static_cast<uint8_t>(data.size() / 2);
  return inject;
}

}  // namespace ztk::sim
