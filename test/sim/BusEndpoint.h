#pragma once
// The bus side of the simulated bus: a listening socket that the program's adapter layer
// connects to, and the one connection it accepts. Used by the in-process SimulatedBus and by the
// ztk-sim-peer helper process.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusRecord.h"

namespace ztk::sim {

class BusConnection {
 public:
  BusConnection(int socket, bool stream);
  ~BusConnection();  // stops the reader and closes the socket
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // Puts one frame on the bus towards the program; waits while the program's receive queue is
  // full. May be called from any thread. False once the program has gone or Disconnect ran.
  bool Send(const BusFrame& frame);

  // Sends frames in order with as few system calls as the socket allows; the number sent.
  size_t SendBatch(std::span<const BusFrame> frames);

  // Sends bytes as one message exactly as they stand (a whole write on the TCP form), so tests
  // can hand the program malformed records.
  bool SendRaw(std::span<const uint8_t> bytes);

  // Starts the reader thread: received runs for every frame the program sends, in order, and
  // closed once when the program closes its end. Both run on the reader thread.
  void Start(std::function<void(const BusFrame&)> received, std::function<void()> closed);

  // Ends the connection from the bus side, as an unplugged adapter would; the program's reads
  // then report nothing and its sends are dropped.
  void Disconnect();

  // Stops and joins the reader thread; closed does not run.
  void Stop();

 private:
  void ReadUntilClosed();
  bool DeliverReceived();

  int socket_;
  bool stream_;
  int wake_ = -1;  // eventfd that ends the reader's wait
  std::mutex sendLock_;
  std::atomic<bool> disconnected_{false};
  BusRecordStream streamRecords_;
  std::function<void(const BusFrame&)> received_;
  std::function<void()> closed_;
  std::thread reader_;
};

class BusListener {
 public:
  // Listens for the program at a UNIX SOCK_SEQPACKET socket path. Throws std::system_error.
  static std::unique_ptr<BusListener> ListenUnix(const std::string& path);
  // Listens on 127.0.0.1:port (0: a free port). Throws std::system_error.
  static std::unique_ptr<BusListener> ListenTcp(uint16_t port);

  ~BusListener();
  BusListener(const BusListener&) = delete;
  BusListener& operator=(const BusListener&) = delete;

  // The value of ZTK_SIMBUS_CANDLE or ZTK_SIMBUS_PCAN that points the program here.
  const std::string& Address() const { return address_; }

  // The program's connection, or nullptr when none came within timeout.
  std::unique_ptr<BusConnection> Accept(std::chrono::milliseconds timeout);

 private:
  BusListener(int socket, bool stream, std::string address, std::string unixPath);

  int socket_;
  bool stream_;
  std::string address_;
  std::string unixPath_;  // removed on destruction
};

}  // namespace ztk::sim
