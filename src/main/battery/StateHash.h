#pragma once

#include <cstdint>
#include <string>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace ztk {

// XXH32 with stateHashSeed through an incremental state.
class StateHasher {
 public:
  StateHasher();
  // Adds bytes to the hash. Given no data or a length of 0 it changes nothing and returns false.
  bool Update(const void* bytes, uint32_t length);
  uint32_t Digest() const;

 private:
  XXH32_state_t state_;
};

uint32_t ComputeXxh32(const void* bytes, uint32_t length);

// Exactly 8 lowercase hexadecimal digits, most significant first, leading zeros kept.
std::string FormatHex32(uint32_t value);

}  // namespace ztk
