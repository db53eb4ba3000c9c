#include "raw_ostream.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace wpi {

namespace {

// Writes everything, continuing after partial writes and interrupted calls. A descriptor that
// fails otherwise (a closed console) drops the rest: console output must never end the program.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
#ifdef _WIN32
    unsigned chunk = size > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(size);
    int written = ::_write(fd, data, chunk);
#else
    ssize_t written = ::write(fd, data, size);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

raw_fd_ostream::raw_fd_ostream(int fd, bool shouldClose) : fd_(fd), shouldClose_(shouldClose) {}

raw_fd_ostream::~raw_fd_ostream() {
  if (shouldClose_) {
#ifdef _WIN32
    ::_close(fd_);
#else
    ::close(fd_);
#endif
  }
}

void raw_fd_ostream::WriteImpl(const char* data, size_t size) {
  WriteAll(fd_, data, size);
}

raw_ostream& errs() {
  static raw_fd_ostream stream(2, false);
  return stream;
}

}  // namespace wpi
