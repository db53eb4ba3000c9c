/*
 * Wraps a non-blocking raw CAN socket bound to one interface: Open creates it and binds it by the
 * interface's index, Receive takes one frame without waiting, Send retries while the transmit
 * queue is full until a deadline, and SinceOpen measures time from construction. One object owns
 * the descriptor at a time; a move hands it over and leaves -1 behind, which the destructor and
 * move assignment skip.
 */
#include "CanSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace platform::can {

namespace {

// How long a refused send waits before it tries again.
constexpr std::chrono::microseconds kSendRetryPause{100};

// These two errors mean the queue refused the frame for now, the only refusal worth another try.
bool TransmitQueueFull(int error) {
  return error == ENOBUFS || error == EAGAIN;
}

}  // namespace

std::optional<CanSocket> CanSocket::Open(const CanInterface& interface) {
  const int fd = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0) return std::nullopt;
  // Wrapped before bind so that a failing bind closes the descriptor when opened goes out of
  // scope.
  CanSocket opened(fd);
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(interface.index);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::nullopt;
  }
  return opened;
}

CanSocket::CanSocket(int fd) : fd_(fd), openedAt_(std::chrono::steady_clock::now()) {}

CanSocket::CanSocket(CanSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), openedAt_(other.openedAt_) {}

CanSocket& CanSocket::operator=(CanSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    openedAt_ = other.openedAt_;
  }
  return *this;
}

CanSocket::~CanSocket() {
  if (fd_ >= 0) close(fd_);
}

bool CanSocket::Receive(can_frame& frame) {
  ssize_t count;
  do {
    count = recv(fd_, &frame, sizeof(frame), 0);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof(frame));
}

bool CanSocket::Send(const can_frame& frame, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const ssize_t count = send(fd_, &frame, sizeof(frame), 0);
    if (count == static_cast<ssize_t>(sizeof(frame))) return true;
    // A partial write of a frame is treated as failure, not retried.
    if (count >= 0) return false;
    if (errno == EINTR) continue;
    // With a patience of 3 ms and the 100 µs pause, this allows about 30 tries.
    if (!TransmitQueueFull(errno) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kSendRetryPause);
  }
}

std::chrono::microseconds CanSocket::SinceOpen() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               openedAt_);
}

}  // namespace platform::can
