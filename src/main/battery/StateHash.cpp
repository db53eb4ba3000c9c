#include "StateHash.h"

#include <fmt/format.h>

#include "AmporaImpl.h"

namespace ztk {

StateHasher::StateHasher() {
  XXH32_reset(&state_, stateHashSeed);
}

bool StateHasher::Update(const void* bytes, uint32_t length) {
  // The library accepts an empty update as success; the record is never empty, so an empty one
  // means the caller lost its data.
  if (bytes == nullptr || length == 0) return false;
  return XXH32_update(&state_, bytes, length) == XXH_OK;
}

uint32_t StateHasher::Digest() const {
  return XXH32_digest(&state_);
}

uint32_t ComputeXxh32(const void* bytes, uint32_t length) {
  StateHasher hasher;
  hasher.Update(bytes, length);
  return hasher.Digest();
}

std::string FormatHex32(uint32_t value) {
  return fmt::format("{:08x}", value);
}

}  // namespace ztk
