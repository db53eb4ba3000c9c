// The bus side of the simulated bus on Windows: the TCP form only, through Winsock. Same
// behaviour as the POSIX variant; the reader wakes every few milliseconds to see whether it
// is asked to stop, where the POSIX one waits on an eventfd.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <system_error>

#include "BusEndpoint.h"

namespace ztk::sim {

namespace {

constexpr int kSendBufferBytes = 4 << 20;
constexpr long kReaderWakeMicros = 5000;

[[noreturn]] void ThrowSocketError(const char* what) {
  throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

// Windows keeps socket handles within 32 bits (they are shared with 32-bit processes), so the
// endpoints' int members hold one.
SOCKET ToSocket(int socket) {
  return static_cast<SOCKET>(socket);
}

void StartSockets() {
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
}

// True when the socket has something to read (or has closed) within waitMicros.
bool Readable(SOCKET socket, long waitMicros) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval wait{waitMicros / 1000000, waitMicros % 1000000};
  return ::select(0, &readable, nullptr, nullptr, &wait) == 1;
}

}  // namespace

BusConnection::BusConnection(int socket, bool stream) : socket_(socket), stream_(stream) {}

BusConnection::~BusConnection() {
  Stop();
  // Wakes a sender that waits on a full queue before its lock is taken below.
  disconnected_ = true;
  ::shutdown(ToSocket(socket_), SD_BOTH);
  std::lock_guard lock(sendLock_);
  ::closesocket(ToSocket(socket_));
}

bool BusConnection::Send(const BusFrame& frame) {
  BusRecord record = EncodeBusRecord(frame);
  return SendRaw(record);
}

size_t BusConnection::SendBatch(std::span<const BusFrame> frames) {
  if (frames.empty()) return 0;
  std::vector<BusRecord> records;
  records.reserve(frames.size());
  for (const auto& frame : frames) records.push_back(EncodeBusRecord(frame));
  std::span<const uint8_t> bytes(records.front().data(), records.size() * kBusRecordSize);
  return SendRaw(bytes) ? frames.size() : 0;
}

bool BusConnection::SendRaw(std::span<const uint8_t> bytes) {
  std::lock_guard lock(sendLock_);
  if (disconnected_) return false;
  size_t sent = 0;
  do {
    int done = ::send(ToSocket(socket_), reinterpret_cast<const char*>(bytes.data() + sent),
                      static_cast<int>(bytes.size() - sent), 0);
    if (done < 0 || (done == 0 && !bytes.empty())) return false;
    sent += static_cast<size_t>(done);
  } while (sent < bytes.size());
  return true;
}

void BusConnection::Start(std::function<void(const BusFrame&)> received,
                          std::function<void()> closed) {
  received_ = std::move(received);
  closed_ = std::move(closed);
  reader_ = std::thread([this] { ReadUntilClosed(); });
}

void BusConnection::Disconnect() {
  disconnected_ = true;
  ::shutdown(ToSocket(socket_), SD_BOTH);
}

void BusConnection::Stop() {
  if (!reader_.joinable()) return;
  std::atomic_ref<int>(wake_).store(1);  // read by the reader between its waits
  reader_.join();
}

void BusConnection::ReadUntilClosed() {
  for (;;) {
    if (std::atomic_ref<int>(wake_).load() != -1) return;
    if (!Readable(ToSocket(socket_), kReaderWakeMicros)) continue;
    if (!DeliverReceived()) break;
  }
  if (closed_) closed_();
}

// Delivers what one read returns; false once the program's end has closed.
bool BusConnection::DeliverReceived() {
  char bytes[4096];
  int got = ::recv(ToSocket(socket_), bytes, sizeof(bytes), 0);
  if (got < 0) return WSAGetLastError() == WSAEWOULDBLOCK;
  if (got == 0) return false;
  streamRecords_.Feed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(got)),
      [&](std::span<const uint8_t> record) {
        if (auto frame = DecodeBusRecord(record)) received_(*frame);
      });
  return true;
}

std::unique_ptr<BusListener> BusListener::ListenUnix(const std::string& /*path*/) {
  throw std::system_error(std::make_error_code(std::errc::address_family_not_supported),
                          "Windows has no SOCK_SEQPACKET sockets; use the TCP form");
}

std::unique_ptr<BusListener> BusListener::ListenTcp(uint16_t port) {
  StartSockets();
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) ThrowSocketError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket, 1) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int error = WSAGetLastError();
    ::closesocket(socket);
    throw std::system_error(error, std::system_category(), "bind bus port");
  }
  std::string where = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return std::unique_ptr<BusListener>(new BusListener(static_cast<int>(socket), true, where, ""));
}

BusListener::BusListener(int socket, bool stream, std::string address, std::string unixPath)
    : socket_(socket),
      stream_(stream),
      address_(std::move(address)),
      unixPath_(std::move(unixPath)) {}

BusListener::~BusListener() {
  ::closesocket(ToSocket(socket_));
}

std::unique_ptr<BusConnection> BusListener::Accept(std::chrono::milliseconds timeout) {
  if (!Readable(ToSocket(socket_), static_cast<long>(timeout.count()) * 1000)) return nullptr;
  SOCKET accepted = ::accept(ToSocket(socket_), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return nullptr;
  BOOL noDelay = TRUE;
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));
  // Room for several milliseconds of a full bus while the program's pump sleeps between drains.
  int sendBuffer = kSendBufferBytes;
  ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof(sendBuffer));
  return std::make_unique<BusConnection>(static_cast<int>(accepted), stream_);
}

}  // namespace ztk::sim
