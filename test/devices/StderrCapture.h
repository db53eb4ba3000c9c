#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <string_view>

namespace ztk::test {

// Sends everything written to descriptor 2 into a pipe for the life of the object, so a test can
// read the console lines the program writes there.
class StderrCapture {
 public:
#ifdef _WIN32
  // A binary pipe, so the lines arrive as the program wrote them.
  StderrCapture() {
    if (::_pipe(pipe_, 1 << 16, _O_BINARY) != 0) return;
    saved_ = ::_dup(2);
    ::_dup2(pipe_[1], 2);
  }
  ~StderrCapture() {
    ::_dup2(saved_, 2);
    ::_close(saved_);
    ::_close(pipe_[0]);
    ::_close(pipe_[1]);
  }
#else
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
#endif
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything captured so far, once it ends with ending or the timeout has passed.
  std::string TextEndingWith(std::string_view ending,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!text_.ends_with(ending) && std::chrono::steady_clock::now() < deadline) {
      ReadWaiting();
    }
    return text_;
  }

 private:
#ifdef _WIN32
  void ReadWaiting() {
    DWORD waiting = 0;
    auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe_[0]));
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
      Sleep(10);
      return;
    }
    char chunk[4096];
    const int got = ::_read(pipe_[0], chunk, waiting < sizeof chunk ? waiting : sizeof chunk);
    if (got > 0) text_.append(chunk, static_cast<size_t>(got));
  }
#else
  void ReadWaiting() {
    pollfd readable{pipe_[0], POLLIN, 0};
    if (::poll(&readable, 1, 10) <= 0) return;
    char chunk[4096];
    const ssize_t got = ::read(pipe_[0], chunk, sizeof chunk);
    if (got > 0) text_.append(chunk, static_cast<size_t>(got));
  }
#endif

  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

}  // namespace ztk::test
