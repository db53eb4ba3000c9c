/*
 * Implements the POSIX bus endpoint. BusListener opens a UNIX SOCK_SEQPACKET or loopback TCP
 * listening socket, and Accept wraps the accepted socket in a BusConnection. A connection encodes
 * frames into fixed-size records and writes them under sendLock_: one record per message on the
 * packet socket, a byte stream on TCP. Start launches a reader thread that polls the socket and an
 * eventfd, passes decoded frames to received_, and calls closed_ when the program's end goes away.
 * Stop signals the eventfd to end the reader without calling closed_, and the destructor stops the
 * reader before shutting down and closing the sockets.
 */
#include "BusEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ztk::sim {

namespace {

// Reads errno at throw time; callers that close a descriptor first restore errno before calling
// this.
[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// 4 << 20 is 4,194,304 bytes.
constexpr int kSendBufferBytes = 4 << 20;

bool IsTransient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

BusConnection::BusConnection(int socket, bool stream) : socket_(socket), stream_(stream) {
  // If this fails, the constructor throws and the destructor never runs, so the socket it was
  // handed is closed here.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(socket_);
    ThrowSystemError("eventfd");
  }
}

BusConnection::~BusConnection() {
  Stop();
  // Wakes a sender that waits on a full queue before its lock is taken below.
  disconnected_ = true;
  ::shutdown(socket_, SHUT_RDWR);
  // Waits for any send in progress to release sendLock_ before the socket is closed beneath it.
  std::lock_guard lock(sendLock_);
  ::close(socket_);
  ::close(wake_);
}

bool BusConnection::Send(const BusFrame& frame) {
  BusRecord record = EncodeBusRecord(frame);
  return SendRaw(record);
}

size_t BusConnection::SendBatch(std::span<const BusFrame> frames) {
  std::vector<BusRecord> records;
  records.reserve(frames.size());
  for (const auto& frame : frames) records.push_back(EncodeBusRecord(frame));
  if (stream_) {
    // The records lie back to back in the vector, so one span of size × kBusRecordSize covers them
    // all. A single locked send writes them in order, and the result is all frames or none.
    std::span<const uint8_t> bytes(records.front().data(), records.size() * kBusRecordSize);
    return records.empty() || SendRaw(bytes) ? frames.size() : 0;
  }
  // On the packet socket, each record is its own message, and each header points at its own iovec.
  std::vector<iovec> pieces(records.size());
  std::vector<mmsghdr> headers(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    pieces[i] = {records[i].data(), kBusRecordSize};
    headers[i] = {};
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  std::lock_guard lock(sendLock_);
  size_t sent = 0;
  // Resumes after a partial batch. With 10 frames and 6 accepted by the first call, the next call
  // sends the last 4. The loop stops early on disconnect or failure and returns the count sent so
  // far.
  while (sent < headers.size() && !disconnected_) {
    int done = ::sendmmsg(socket_, headers.data() + sent,
                          static_cast<unsigned>(headers.size() - sent), MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) break;
    sent += static_cast<size_t>(done);
  }
  return sent;
}

bool BusConnection::SendRaw(std::span<const uint8_t> bytes) {
  std::lock_guard lock(sendLock_);
  if (disconnected_) return false;
  size_t sent = 0;
  // Because this is a do-while, an empty span still issues one zero-length send, and a zero result
  // is accepted only in that case.
  do {
    ssize_t done = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 || (done == 0 && !bytes.empty())) return false;
    sent += static_cast<size_t>(done);
  } while (sent < bytes.size());
  return true;
}

void BusConnection::Start(std::function<void(const BusFrame&)> received,
                          std::function<void()> closed) {
  received_ = std::move(received);
  closed_ = std::move(closed);
  // The callbacks are stored before the thread starts reading them. Start must not run twice,
  // since assigning over a joinable std::thread terminates the program.
  reader_ = std::thread([this] { ReadUntilClosed(); });
}

void BusConnection::Disconnect() {
  // The shutdown makes the reader's poll see the end and later socket writes fail; the flag lets
  // SendRaw return false without touching the socket.
  disconnected_ = true;
  ::shutdown(socket_, SHUT_RDWR);
}

void BusConnection::Stop() {
  if (!reader_.joinable()) return;
  uint64_t one = 1;
  // Writing a count makes the eventfd readable, which ends the reader's poll.
  [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof(one));
  reader_.join();
}

void BusConnection::ReadUntilClosed() {
  pollfd waits[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    // Waits with no timeout. EINTR is retried, and any other poll error ends the reader without
    // calling closed_.
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd is checked before the socket, so Stop wins even when data is pending, and
    // closed_ is not called.
    if (waits[1].revents != 0) return;
    if (!DeliverReceived()) break;
  }
  if (closed_) closed_();
}

// Delivers every frame waiting; false once the program's end has closed.
bool BusConnection::DeliverReceived() {
  // Reads until recv would block, which returns true and hands control back to poll. A hard error
  // returns false and leads to closed_.
  for (;;) {
    uint8_t bytes[4096];
    // On the packet socket, one byte more than a record shows a longer message as the wrong size.
    size_t room = stream_ ? sizeof(bytes) : kBusRecordSize + 1;
    ssize_t got = ::recv(socket_, bytes, room, MSG_DONTWAIT | (stream_ ? 0 : MSG_TRUNC));
    if (got < 0) return IsTransient(errno);
    // A zero-length message is legal on a packet socket, so zero means the end only when
    // PeerHasHungUp confirms it; on TCP, zero is always end of stream.
    if (got == 0 && (stream_ || PeerHasHungUp(socket_))) return false;
    // Clamps got, which MSG_TRUNC can report beyond the buffer, to the bytes actually stored.
    std::span<const uint8_t> message(bytes, std::min(static_cast<size_t>(got), room));
    if (stream_) {
      // streamRecords_ persists across reads, so the bytes of a record split between two recv
      // calls are fed in order. Records that fail to decode are skipped.
      streamRecords_.Feed(message, [&](std::span<const uint8_t> record) {
        if (auto frame = DecodeBusRecord(record)) received_(*frame);
      });
    } else if (static_cast<size_t>(got) == kBusRecordSize) {
      if (auto frame = DecodeBusRecord(message)) received_(*frame);
    }
  }
}

std::unique_ptr<BusListener> BusListener::ListenUnix(const std::string& path) {
  sockaddr_un address{};
  // sun_path must hold the path plus its terminating zero, which the zero-initialized address
  // supplies, so the size must be strictly smaller.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    ThrowSystemError("bus socket path");
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // SOCK_SEQPACKET keeps message boundaries, which lets DeliverReceived treat each message as one
  // record.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSystemError("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1) != 0) {
    // Saved because close may overwrite errno before the throw.
    int error = errno;
    ::close(fd);
    errno = error;
    ThrowSystemError("bind bus socket");
  }
  // Passing the path as unixPath makes the destructor unlink the socket file.
  return std::unique_ptr<BusListener>(new BusListener(fd, false, path, path));
}

std::unique_ptr<BusListener> BusListener::ListenTcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowSystemError("socket");
  // SO_REUSEADDR lets a fixed port be bound again soon after an earlier listener closed.
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    ThrowSystemError("bind bus port");
  }
  std::string where = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return std::unique_ptr<BusListener>(new BusListener(fd, true, where, ""));
}

BusListener::BusListener(int socket, bool stream, std::string address, std::string unixPath)
    : socket_(socket),
      stream_(stream),
      address_(std::move(address)),
      unixPath_(std::move(unixPath)) {}

BusListener::~BusListener() {
  ::close(socket_);
  // Removes the socket file, so a later ListenUnix on the same path can bind.
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

std::unique_ptr<BusConnection> BusListener::Accept(std::chrono::milliseconds timeout) {
  pollfd wait{socket_, POLLIN, 0};
  // The timeout is passed to poll in milliseconds. A timeout or a poll error yields nullptr.
  int ready = ::poll(&wait, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return nullptr;
  int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  if (stream_) {
    // TCP_NODELAY stops small records from being held back to be merged with later writes.
    int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  }
  // Room for several milliseconds of a full bus while the program's pump sleeps between drains.
  int sendBuffer = kSendBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  return std::make_unique<BusConnection>(fd, stream_);
}

}  // namespace ztk::sim
