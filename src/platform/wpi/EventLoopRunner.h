#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <uv.h>

#include "wpi/uv/Loop.h"

namespace wpi {

// Owns one thread running one event loop. The thread runs as soon as the constructor returns;
// tasks posted from any thread run on it in the order posted.
class EventLoopRunner {
 public:
  using LoopFunc = std::function<void(uv::Loop&)>;

  EventLoopRunner();
  ~EventLoopRunner();  // Stop()
  EventLoopRunner(const EventLoopRunner&) = delete;
  EventLoopRunner& operator=(const EventLoopRunner&) = delete;

  // Runs the task later on the loop thread; the caller does not wait. After Stop() a task is
  // dropped.
  void PostToLoop(LoopFunc task);

  // On the loop thread closes every open handle (listeners and connections alike), lets the loop
  // run out and joins its thread. Later calls do nothing. Not to be called on the loop thread.
  void Stop();

  // The loop; use it only on the loop thread.
  std::shared_ptr<uv::Loop> GetLoop() { return loop_; }

 private:
  static void OnTasksPosted(uv_async_t* async);
  void RunPostedTasks();
  void CloseEverything();

  std::shared_ptr<uv::Loop> loop_;
  uv_async_t wakeup_{};
  std::mutex mutex_;
  std::deque<LoopFunc> tasks_;
  bool stopping_ = false;
  bool stopRequested_ = false;
  std::thread thread_;
};

}  // namespace wpi
