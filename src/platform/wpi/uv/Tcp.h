#pragma once

#include <memory>
#include <string_view>

#include <uv.h>

#include "wpi/Signal.h"
#include "wpi/uv/Stream.h"

namespace wpi::uv {

// Fills an IPv4 address from its dotted text and a port; the empty text is the any-address
// 0.0.0.0. Returns 0, or a negative libuv error code for text that is no IPv4 address.
int NameToAddr(std::string_view ip, unsigned int port, sockaddr_in* addr);

// A TCP socket: a listener, or a connection accepted from one.
class Tcp final : public Stream {
  struct Private {};

 public:
  explicit Tcp(Private);

  // A new handle on the loop (call on the loop's thread), or empty when the loop refuses one;
  // the refusal is reported on the loop's `error` signal.
  static std::shared_ptr<Tcp> Create(Loop& loop);
  static std::shared_ptr<Tcp> Create(const std::shared_ptr<Loop>& loop) { return Create(*loop); }

  // Binds to a local address; a failure goes to `error` and makes a later Listen() refuse.
  void Bind(const sockaddr& addr, unsigned int flags = 0);
  void Bind(const sockaddr_in& addr, unsigned int flags = 0) {
    Bind(reinterpret_cast<const sockaddr&>(addr), flags);
  }

  // Listens with the given backlog; every pending connection fires `connection`. A handle whose
  // bind failed (or was never bound) reports an error and does not listen, because listening on
  // an unbound socket would open a random port on every interface.
  void Listen(int backlog = 128);

  // Accepts a pending connection into a new stream on the same loop; empty on failure, which
  // goes to this handle's `error` signal.
  std::shared_ptr<Tcp> Accept();

  // Sends small writes at once instead of waiting to merge them.
  void SetNoDelay(bool enable);

  // The locally bound port, 0 when none.
  unsigned int GetLocalPort() const;

  sig::Signal<> connection;

 private:
  static void OnConnection(uv_stream_t* raw, int status);

  uv_tcp_t tcp_{};
  bool bound_ = false;
};

}  // namespace wpi::uv
