#pragma once
// The program's end of the simulated bus: one connection to the bus side, made when the adapter
// opens. Not thread-safe: the program serialises every adapter call under its adapter lock.

#include <optional>
#include <string_view>

#include "BusRecord.h"

namespace ztk::sim {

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
