#pragma once
// A blocking TCP client socket to 127.0.0.1 for tests, over POSIX sockets or Winsock, so the
// test clients read the same on both platforms.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ztk::test {

class TestSocket {
 public:
  TestSocket() = default;
  ~TestSocket() { Close(); }
  TestSocket(TestSocket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  TestSocket& operator=(TestSocket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  // A socket connected to 127.0.0.1:port, or one that is not Valid().
  static TestSocket ConnectLoopback(uint16_t port) {
    StartSockets();
    TestSocket socket;
    socket.handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket.handle_ == kNone) return socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      socket.Close();
    return socket;
  }

  // A socket listening on port (0: a free one) of 127.0.0.1, or of every interface; not Valid()
  // when the port cannot be had.
  static TestSocket Listen(uint16_t port, bool everyInterface) {
    StartSockets();
    TestSocket socket;
    socket.handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket.handle_ == kNone) return socket;
#ifndef _WIN32
    int one = 1;  // a port in TIME_WAIT from an earlier test is still free here
    ::setsockopt(socket.handle_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(everyInterface ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(socket.handle_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.handle_, 4) != 0)
      socket.Close();
    return socket;
  }

  uint16_t LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  // The next connection of a listening socket.
  TestSocket Accept() {
    TestSocket accepted;
    accepted.handle_ = ::accept(handle_, nullptr, nullptr);
    return accepted;
  }

  bool Valid() const {
    return handle_ != kNone;
  }

  void Close() {
    if (handle_ == kNone) return;
#ifdef _WIN32
    ::closesocket(handle_);
#else
    ::close(handle_);
#endif
    handle_ = kNone;
  }

  void SetNoDelay() {
    int one = 1;
    ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                 sizeof one);
  }

  // Reads give up after this many seconds (Receive then reports a time-out).
  void SetReceiveTimeout(int seconds) {
#ifdef _WIN32
    DWORD timeout = static_cast<DWORD>(seconds) * 1000;
#else
    timeval timeout{seconds, 0};
#endif
    ::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  }

  // Bytes sent, or a value <= 0 on an error. Never raises SIGPIPE.
  std::ptrdiff_t Send(const void* data, size_t size) {
    return ::send(handle_, static_cast<const char*>(data), Length(size), kNoSignal);
  }

  // Sends what the socket takes at once; 0 or less when it takes nothing.
  std::ptrdiff_t SendWithoutWaiting(const void* data, size_t size) {
#ifdef _WIN32
    u_long on = 1, off = 0;
    ::ioctlsocket(handle_, static_cast<long>(FIONBIO), &on);
    int sent = ::send(handle_, static_cast<const char*>(data), Length(size), 0);
    ::ioctlsocket(handle_, static_cast<long>(FIONBIO), &off);
    return sent;
#else
    return ::send(handle_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
#endif
  }

  struct Received {
    std::ptrdiff_t bytes;  // > 0 data, 0 end of stream, < 0 an error or a time-out
    bool timedOut;
  };
  Received Receive(void* buffer, size_t size) {
    for (;;) {
      std::ptrdiff_t got = ::recv(handle_, static_cast<char*>(buffer), Length(size), 0);
      if (got >= 0) return {got, false};
#ifdef _WIN32
      return {got, WSAGetLastError() == WSAETIMEDOUT};
#else
      if (errno == EINTR) continue;
      return {got, errno == EAGAIN || errno == EWOULDBLOCK};
#endif
    }
  }

  // True when a read would not wait (data, or the end of the stream) within timeoutMs.
  bool WaitReadable(int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD ready{handle_, POLLRDNORM, 0};
    return ::WSAPoll(&ready, 1, timeoutMs) == 1;
#else
    pollfd ready{handle_, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) == 1;
#endif
  }

  void ShutdownWrite() {
#ifdef _WIN32
    ::shutdown(handle_, SD_SEND);
#else
    ::shutdown(handle_, SHUT_WR);
#endif
  }

  // Closes with a reset instead of an orderly end.
  void Abort() {
    linger hard{1, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    Close();
  }

 private:
#ifdef _WIN32
  using Handle = SOCKET;
  static constexpr Handle kNone = INVALID_SOCKET;
  static constexpr int kNoSignal = 0;
  static int Length(size_t size) {
    return static_cast<int>(size);
  }
  static void StartSockets() {
    static const bool started = [] {
      WSADATA data{};
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
  }
#else
  using Handle = int;
  static constexpr Handle kNone = -1;
  static constexpr int kNoSignal = MSG_NOSIGNAL;
  static size_t Length(size_t size) {
    return size;
  }
  static void StartSockets() {}
#endif

  Handle handle_ = kNone;
};

}  // namespace ztk::test
