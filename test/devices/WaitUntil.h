#pragma once

#include <chrono>
#include <thread>

namespace ztk::test {

// Polls condition until it holds or timeout passes; true when it held. The default is generous:
// only a failing test waits it out, and a full firmware update under the sanitizers is slow.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ztk::test
