#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace ztk::test {

// Sends everything written to descriptor 2 into a pipe for the life of the object, so a test can
// read the console lines the program writes there.
class StderrCapture {
 public:
  StderrCapture() {
    if (::pipe(pipe_) != 0) return;
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  ~StderrCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything captured so far, once it ends with ending or the timeout has passed.
  std::string TextEndingWith(std::string_view ending,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!text_.ends_with(ending) && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{pipe_[0], POLLIN, 0};
      if (::poll(&readable, 1, 10) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(pipe_[0], chunk, sizeof chunk);
      if (got > 0) text_.append(chunk, static_cast<size_t>(got));
    }
    return text_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

}  // namespace ztk::test
