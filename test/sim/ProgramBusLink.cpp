#include "ProgramBusLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ztk::sim {

namespace {

constexpr std::string_view kTcpPrefix = "tcp:";
// A send that the bus side does not take within this time is dropped, as an adapter's
// transmit time-out would.
constexpr int kSendTimeoutMs = 1000;

int ConnectUnix(std::string_view path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "HOST:PORT" with an IPv4 HOST and a decimal PORT of 1 to 65535, nothing else.
int ConnectTcp(std::string_view hostAndPort) {
  auto target = ParseTcpAddress(hostAndPort);
  if (!target) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(target->port);
  if (::inet_pton(AF_INET, target->host.c_str(), &address.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  int noDelay = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
  return fd;
}

}  // namespace

ProgramBusLink::~ProgramBusLink() {
  Close();
}

bool ProgramBusLink::Connect(std::string_view address) {
  Close();
  stream_ = address.starts_with(kTcpPrefix);
  socket_ = stream_ ? ConnectTcp(address.substr(kTcpPrefix.size())) : ConnectUnix(address);
  if (socket_ < 0) return false;
  timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  streamRecords_ = BusRecordStream();
  return true;
}

std::optional<BusFrame> ProgramBusLink::Receive() {
  if (nextReceived_ == receivedCount_ && socket_ >= 0) {
    nextReceived_ = receivedCount_ = 0;
    if (stream_)
      ReceiveFromStream();
    else
      ReceiveMessages();
  }
  if (nextReceived_ == receivedCount_) return std::nullopt;
  return received_[nextReceived_++];
}

// Reading many records per call keeps a drain at a few system calls per batch of frames; what a
// call reads ahead is handed out by the next Receive calls, before the socket is read again.
void ProgramBusLink::ReceiveMessages() {
  // One byte more than a record, so that a longer message shows as the wrong size.
  uint8_t messages[kReceiveBatch][kBusRecordSize + 1];
  iovec pieces[kReceiveBatch];
  mmsghdr headers[kReceiveBatch] = {};
  for (size_t i = 0; i < kReceiveBatch; ++i) {
    pieces[i] = {messages[i], sizeof(messages[i])};
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  int got = ::recvmmsg(socket_, headers, kReceiveBatch, MSG_DONTWAIT, nullptr);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Lose();
    return;
  }
  for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
    bool wholeRecord =
        headers[i].msg_len == kBusRecordSize && (headers[i].msg_hdr.msg_flags & MSG_TRUNC) == 0;
    if (!wholeRecord) continue;
    if (auto frame = DecodeBusRecord(std::span<const uint8_t>(messages[i], kBusRecordSize)))
      received_[receivedCount_++] = *frame;
  }
  // A message of 0 bytes is either an empty message (dropped) or the end of the connection.
  if (got == 0 || (headers[got - 1].msg_len == 0 && PeerHasHungUp(socket_))) Lose();
}

void ProgramBusLink::ReceiveFromStream() {
  uint8_t bytes[kReceiveBatch * kBusRecordSize];
  ssize_t got = ::recv(socket_, bytes, sizeof(bytes), MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Lose();
    return;
  }
  if (got < 0) return;
  streamRecords_.Feed(std::span<const uint8_t>(bytes, static_cast<size_t>(got)),
                      [&](std::span<const uint8_t> record) {
                        if (auto frame = DecodeBusRecord(record))
                          received_[receivedCount_++] = *frame;
                      });
}

bool ProgramBusLink::Send(const BusFrame& frame) {
  if (socket_ < 0 || frame.length > kMaxFrameLength) return false;
  BusRecord record = EncodeBusRecord(frame);
  size_t sent = 0;
  while (sent < record.size()) {
    ssize_t done = ::send(socket_, record.data() + sent, record.size() - sent, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A time-out before anything went out drops only this frame; anything else (the bus side
      // gone, or half a record on a stream) ends the link.
      if (sent == 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      Lose();
      return false;
    }
    sent += static_cast<size_t>(done);
  }
  return true;
}

void ProgramBusLink::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  nextReceived_ = receivedCount_ = 0;
}

void ProgramBusLink::Lose() {
  // The bus side has gone: once the frames it delivered before are read, reads report nothing
  // and sends are dropped until the adapter is closed, as with an unplugged adapter.
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

}  // namespace ztk::sim
