#include "wpi/uv/Loop.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace wpi::uv {

Loop::Loop(Private) {}

Loop::~Loop() {
  if (loop_.data != nullptr) uv_loop_close(&loop_);
}

std::shared_ptr<Loop> Loop::Create() {
#ifndef _WIN32
  // A write to a peer that has gone must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  auto loop = std::make_shared<Loop>(Private{});
  if (uv_loop_init(&loop->loop_) != 0) return nullptr;
  loop->loop_.data = loop.get();
  return loop;
}

void Loop::Run() {
  uv_run(&loop_, UV_RUN_DEFAULT);
}

void Loop::Walk(const std::function<void(uv_handle_t&)>& visit) {
  uv_walk(
      &loop_,
      [](uv_handle_t* handle, void* arg) {
        if (uv_is_closing(handle) == 0)
          (*static_cast<const std::function<void(uv_handle_t&)>*>(arg))(*handle);
      },
      const_cast<std::function<void(uv_handle_t&)>*>(&visit));
}

}  // namespace wpi::uv
