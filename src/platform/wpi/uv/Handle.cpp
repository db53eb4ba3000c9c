#include "wpi/uv/Handle.h"

#include <cstdint>

namespace wpi::uv {

namespace {
// Marks a raw handle's data pointer as one of ours; other handles on the loop (the runner's
// wake-up) carry a different tag.
constexpr uintptr_t kKitHandleTag = 1;
}  // namespace

Handle* Handle::FromRaw(uv_handle_t* raw) {
  auto bits = reinterpret_cast<uintptr_t>(raw->data);
  if ((bits & kKitHandleTag) == 0) return nullptr;
  return reinterpret_cast<Handle*>(bits & ~kKitHandleTag);
}

void Handle::Adopt(std::shared_ptr<Handle> self) {
  GetRawHandle()->data = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(this) | kKitHandleTag);
  self_ = std::move(self);
}

void Handle::Close() {
  if (closing_) return;
  closing_ = true;
  uv_close(GetRawHandle(), &Handle::OnClosed);
}

void Handle::OnClosed(uv_handle_t* raw) {
  Handle* handle = FromRaw(raw);
  if (handle == nullptr) return;
  // Keep ourselves alive through the signal and the release of the user data.
  std::shared_ptr<Handle> self = std::move(handle->self_);
  handle->closed();
  handle->data_.reset();
}

}  // namespace wpi::uv
