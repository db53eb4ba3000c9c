#include "wpi/uv/Loop.h"

namespace wpi::uv {

Loop::Loop(Private) {}

Loop::~Loop() {
  if (loop_.data != nullptr) uv_loop_close(&loop_);
}

std::shared_ptr<Loop> Loop::Create() {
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
