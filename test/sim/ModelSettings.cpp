/*
 * Parses a "key=value,..." string into a map once, then answers number lookups and checks of
 * allowed keys from that map.
 */
#include "ModelSettings.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace ztk::sim {

ModelSettings ModelSettings::Parse(std::string_view text) {
  ModelSettings settings;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    // The last item has no comma, so the rest becomes empty and ends the loop; a trailing comma
    // ends it the same way. Two commas in a row make an empty item, which fails the '=' check.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0)
      throw std::invalid_argument("setting without key=value: " + std::string(item));
    std::string key(item.substr(0, equals));
    // emplace keeps the first value and returns false for a repeated key, which becomes an error.
    // An empty value such as "page=" parses here, but Number throws on it.
    if (!settings.values_.emplace(key, std::string(item.substr(equals + 1))).second)
      throw std::invalid_argument("setting given twice: " + key);
  }
  return settings;
}

uint64_t ModelSettings::Number(const std::string& key, uint64_t fallback, uint64_t max) const {
  auto found = values_.find(key);
  if (found == values_.end()) return fallback;
  std::string_view text = found->second;
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  // "0x1F" reads as 31. "-1", "+5", "12a" and "0x" fail, because from_chars accepts no sign, must
  // use up the whole text, and an empty rest is refused. Values too large for 64 bits report an
  // error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
    throw std::invalid_argument("bad number for " + key + ": " + found->second);
  return value;
}

// Every stored key must appear in the list, and an empty settings string passes.
void ModelSettings::RequireOnly(std::initializer_list<std::string_view> keys) const {
  for (const auto& [key, value] : values_) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      throw std::invalid_argument("unknown setting: " + key);
  }
}

}  // namespace ztk::sim
