#pragma once
// The program's end of the simulated bus: one connection to the bus side, made when the adapter
// opens. Not thread-safe: the program serialises every adapter call under its adapter lock.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "BusRecord.h"

namespace ztk::sim {

// The HOST and PORT of "HOST:PORT", with a decimal PORT of 1 to 65535; nothing when it does not
// parse. HOST is checked by the caller's address conversion.
struct TcpAddress {
  std::string host;
  uint16_t port;
};

inline std::optional<TcpAddress> ParseTcpAddress(std::string_view hostAndPort) {
  size_t colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view portText = hostAndPort.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
      port == 0 || port > 65535)
    return std::nullopt;
  return TcpAddress{std::string(hostAndPort.substr(0, colon)), static_cast<uint16_t>(port)};
}

class ProgramBusLink {
 public:
  ProgramBusLink() = default;
  ~ProgramBusLink();
  ProgramBusLink(const ProgramBusLink&) = delete;
  ProgramBusLink& operator=(const ProgramBusLink&) = delete;

  // address is a UNIX SOCK_SEQPACKET socket path or "tcp:HOST:PORT" (IPv4 HOST, decimal PORT
  // 1-65535). False when the address does not parse or nobody accepts the connection.
  bool Connect(std::string_view address);

  // The next valid frame waiting, or nothing; never waits. Records of the wrong size or with a
  // length above 8 are skipped. Once the bus side has closed, always nothing.
  std::optional<BusFrame> Receive();

  // Puts one frame on the bus; false when it is not connected, the bus side has gone, or the
  // frame is longer than 8 bytes (a CAN controller refuses such a frame).
  bool Send(const BusFrame& frame);

  void Close();

 private:
  static constexpr size_t kReceiveBatch = 64;

  void ReceiveMessages();
  void ReceiveFromStream();
  void Lose();

  int socket_ = -1;
  bool stream_ = false;
  BusRecordStream streamRecords_;
  std::array<BusFrame, kReceiveBatch> received_{};
  size_t nextReceived_ = 0;
  size_t receivedCount_ = 0;
};

}  // namespace ztk::sim
