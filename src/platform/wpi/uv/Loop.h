#pragma once

#include <array>
#include <functional>
#include <memory>

#include <uv.h>

#include "wpi/Signal.h"
#include "wpi/uv/Error.h"

namespace wpi::uv {

class Handle;

// One libuv event loop. Every handle of a loop is created and used on the thread that runs it.
class Loop : public std::enable_shared_from_this<Loop> {
  struct Private {};

 public:
  explicit Loop(Private);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // An empty pointer when libuv cannot set up a loop.
  static std::shared_ptr<Loop> Create();

  // Runs until no active handle is left.
  void Run();

  // Calls the function for every handle of the loop that is not already closing.
  void Walk(const std::function<void(uv_handle_t&)>& visit);

  uv_loop_t* GetRaw() { return &loop_; }
  static Loop& FromRaw(uv_loop_t* raw) { return *static_cast<Loop*>(raw->data); }

  // Reports a failure of the loop itself (for example a handle it refused to create).
  void ReportError(int code) { error(Error(code)); }

  sig::Signal<Error> error;

  // Read room shared by every stream of the loop: each read is consumed by its data handlers
  // before the next one starts.
  char* ReadBuffer() { return readBuffer_.data(); }
  static constexpr size_t kReadBufferSize = 64 * 1024;

 private:
  uv_loop_t loop_{};
  std::array<char, kReadBufferSize> readBuffer_{};
};

}  // namespace wpi::uv
