#pragma once
// The settings of a model as given on the peer's command line: "key=value,key=value".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ztk::sim {

class ModelSettings {
 public:
  // Throws std::invalid_argument on an item without '=', an empty key or a repeated key.
  static ModelSettings Parse(std::string_view text);

  // A number: decimal, or hexadecimal after 0x; the whole value, no sign, at most max.
  // Missing: fallback. Throws std::invalid_argument when it does not parse or is above max.
  uint64_t Number(const std::string& key, uint64_t fallback, uint64_t max) const;

  bool Has(const std::string& key) const { return values_.count(key) != 0; }

  // Throws std::invalid_argument naming any key not in the list, so a typo is not ignored.
  void RequireOnly(std::initializer_list<std::string_view> keys) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace ztk::sim
