// The program's end of the simulated bus on Windows: the TCP form only (Windows has no
// SOCK_SEQPACKET sockets), through Winsock. Same behaviour as the POSIX variant.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "ProgramBusLink.h"

namespace ztk::sim {

namespace {

constexpr std::string_view kTcpPrefix = "tcp:";
// A send that the bus side does not take within this time is dropped, as an adapter's
// transmit time-out would.
constexpr DWORD kSendTimeoutMs = 1000;

// Windows keeps socket handles within 32 bits (they are shared with 32-bit processes), so the
// link's int member holds one.
int ToLinkSocket(SOCKET socket) {
  return static_cast<int>(socket);
}
SOCKET ToSocket(int socket) {
  return static_cast<SOCKET>(socket);
}

bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool WouldBlock() {
  return WSAGetLastError() == WSAEWOULDBLOCK;
}

// "HOST:PORT" with an IPv4 HOST and a decimal PORT of 1 to 65535, nothing else.
int ConnectTcp(std::string_view hostAndPort) {
  auto target = ParseTcpAddress(hostAndPort);
  if (!target || !SocketsStarted()) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(target->port);
  if (::inet_pton(AF_INET, target->host.c_str(), &address.sin_addr) != 1) return -1;
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return -1;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::closesocket(socket);
    return -1;
  }
  BOOL noDelay = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));
  // Sends wait at most the send time-out, as on the POSIX side; reads ask first what is waiting.
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&kSendTimeoutMs),
               sizeof(kSendTimeoutMs));
  return ToLinkSocket(socket);
}

}  // namespace

ProgramBusLink::~ProgramBusLink() {
  Close();
}

bool ProgramBusLink::Connect(std::string_view address) {
  Close();
  stream_ = true;
  if (!address.starts_with(kTcpPrefix)) return false;
  socket_ = ConnectTcp(address.substr(kTcpPrefix.size()));
  if (socket_ < 0) return false;
  streamRecords_ = BusRecordStream();
  return true;
}

std::optional<BusFrame> ProgramBusLink::Receive() {
  if (nextReceived_ == receivedCount_ && socket_ >= 0) {
    nextReceived_ = receivedCount_ = 0;
    ReceiveFromStream();
  }
  if (nextReceived_ == receivedCount_) return std::nullopt;
  return received_[nextReceived_++];
}

// Asks how much is waiting first, so the socket itself stays blocking for sends.
void ProgramBusLink::ReceiveFromStream() {
  u_long waiting = 0;
  if (::ioctlsocket(ToSocket(socket_), FIONREAD, &waiting) != 0) {
    Lose();
    return;
  }
  char bytes[kReceiveBatch * kBusRecordSize];
  int want = waiting == 0 ? 0 : static_cast<int>(std::min<u_long>(waiting, sizeof(bytes)));
  if (want == 0) {
    // Nothing waiting may also mean the bus side has closed: a readable socket with nothing to
    // read is the end of the stream.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ToSocket(socket_), &readable);
    timeval now{0, 0};
    if (::select(0, &readable, nullptr, nullptr, &now) != 1) return;
    want = 1;
  }
  int got = ::recv(ToSocket(socket_), bytes, want, 0);
  if (got <= 0) {
    if (got < 0 && WouldBlock()) return;
    Lose();
    return;
  }
  streamRecords_.Feed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(got)),
      [&](std::span<const uint8_t> record) {
        if (auto frame = DecodeBusRecord(record)) received_[receivedCount_++] = *frame;
      });
}

bool ProgramBusLink::Send(const BusFrame& frame) {
  if (socket_ < 0 || frame.length > kMaxFrameLength) return false;
  BusRecord record = EncodeBusRecord(frame);
  size_t sent = 0;
  while (sent < record.size()) {
    int done = ::send(ToSocket(socket_), reinterpret_cast<const char*>(record.data() + sent),
                      static_cast<int>(record.size() - sent), 0);
    if (done <= 0) {
      // A time-out before anything went out drops only this frame; anything else (the bus side
      // gone, or half a record on the stream) ends the link.
      if (sent == 0 && WSAGetLastError() == WSAETIMEDOUT) return false;
      Lose();
      return false;
    }
    sent += static_cast<size_t>(done);
  }
  return true;
}

void ProgramBusLink::Close() {
  if (socket_ >= 0) ::closesocket(ToSocket(socket_));
  socket_ = -1;
  nextReceived_ = receivedCount_ = 0;
}

void ProgramBusLink::Lose() {
  // The bus side has gone: once the frames it delivered before are read, reads report nothing
  // and sends are dropped until the adapter is closed, as with an unplugged adapter.
  if (socket_ >= 0) ::closesocket(ToSocket(socket_));
  socket_ = -1;
}

}  // namespace ztk::sim
