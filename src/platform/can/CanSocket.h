#pragma once

#include <linux/can.h>

#include <chrono>
#include <optional>

#include "SocketCanInterfaces.h"

namespace platform::can {

// A raw CAN socket bound to one interface. Reads never wait; a send that the interface's
// transmit queue refuses is retried for as long as the caller allows.
class CanSocket {
 public:
  static std::optional<CanSocket> Open(const CanInterface& interface);

  CanSocket(CanSocket&& other) noexcept;
  CanSocket& operator=(CanSocket&& other) noexcept;
  CanSocket(const CanSocket&) = delete;
  CanSocket& operator=(const CanSocket&) = delete;
  ~CanSocket();

  // True with frame filled when a frame was waiting; false when none was or on any error.
  bool Receive(can_frame& frame);

  // True once the interface has taken the frame; false on an error, or when it kept refusing
  // for longer than patience.
  bool Send(const can_frame& frame, std::chrono::milliseconds patience);

  // Time since the socket was opened, as an adapter's free-running counter counts it.
  std::chrono::microseconds SinceOpen() const;

 private:
  explicit CanSocket(int fd);
  int fd_ = -1;
  std::chrono::steady_clock::time_point openedAt_;
};

}  // namespace platform::can
