/*
 * Runs a libuv loop on its own thread and feeds it through a locked task queue and one async
 * handle. A poster queues a task or sets the stop flag, then wakes the loop, and the loop's
 * callback drains the queue on the loop thread. Stop closes every handle once the queue is empty,
 * so Run returns and the join ends.
 */
#include "wpi/EventLoopRunner.h"

#include <utility>

#include "wpi/uv/Handle.h"

namespace wpi {

EventLoopRunner::EventLoopRunner() : loop_(uv::Loop::Create()) {
  if (!loop_) return;
  // The open async handle keeps Run from returning until CloseEverything closes it.
  uv_async_init(loop_->GetRaw(), &wakeup_, &EventLoopRunner::OnTasksPosted);
  wakeup_.data = this;
  thread_ = std::thread([loop = loop_] { loop->Run(); });
}

EventLoopRunner::~EventLoopRunner() {
  Stop();
}

void EventLoopRunner::PostToLoop(LoopFunc task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !loop_) return;
    tasks_.push_back(std::move(task));
  }
  // Several wakeups may merge into one callback, so the callback drains the whole queue.
  uv_async_send(&wakeup_);
}

void EventLoopRunner::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !loop_) return;
    stopping_ = true;
    stopRequested_ = true;
  }
  uv_async_send(&wakeup_);
  if (thread_.joinable()) thread_.join();
}

void EventLoopRunner::OnTasksPosted(uv_async_t* async) {
  static_cast<EventLoopRunner*>(async->data)->RunPostedTasks();
}

void EventLoopRunner::RunPostedTasks() {
  // Tasks posted before Stop() still run; then every handle is closed.
  for (;;) {
    LoopFunc task;
    bool closeNow = false;
    {
      std::lock_guard lock(mutex_);
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (stopRequested_) {
        stopRequested_ = false;
        closeNow = true;
      } else {
        return;
      }
    }
    if (closeNow) {
      CloseEverything();
      return;
    }
    // The task runs outside the lock, so it may post further tasks.
    task(*loop_);
  }
}

void EventLoopRunner::CloseEverything() {
  loop_->Walk([this](uv_handle_t& raw) {
    if (&raw == reinterpret_cast<uv_handle_t*>(&wakeup_)) {
      uv_close(&raw, nullptr);
    } else if (uv::Handle* handle = uv::Handle::FromRaw(&raw)) {
      handle->Close();
    } else {
      uv_close(&raw, nullptr);
    }
  });
}

}  // namespace wpi
