#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ztk::sim {

// One frame as it travels on the simulated bus (either direction).
struct BusFrame {
  uint32_t id = 0;       // 11 or 29 bits, no flag bits
  bool extended = true;  // 29-bit identifier
  uint8_t length = 0;    // 0 to 8
  std::array<uint8_t, 8> data{};

  bool operator==(const BusFrame&) const = default;
};

// The bus as a device model sees it: it can put frames on the bus and hear what the program
// sends. Implemented in-process by SimulatedBus and, in the bus-side helper process, over the
// socket the program connects to; a model written against it runs in both.
class BusSide {
 public:
  virtual ~BusSide() = default;
  // A device puts a frame on the bus.
  virtual void Inject(const BusFrame& frame) = 0;
  // Adds a handler that runs on the bus thread for each frame the program sends from now on.
  virtual void OnSent(std::function<void(const BusFrame&)> handler) = 0;
};

// An in-process simulated CAN bus for integration tests. Construction creates the bus socket,
// points the program's simulated adapter layer at it, opens the program's adapter (OpenAdapter)
// and starts a receive pump thread that drains the adapter into the frame store every 1 ms, as
// main's pump does. Destruction stops the pump and closes the adapter.
//
// Frames that the program sends (SendCANFrame) arrive here in order; a device model either polls
// NextSent or registers a handler that runs on the bus thread for every sent frame and may answer
// with Inject.
//
// The frame store is process-wide, so frames stored by one bus stay visible to later buses of
// the same test program; tests keep to identifiers of their own. One bus exists at a time.
class SimulatedBus : public BusSide {
 public:
  enum class Flavour { kCandle, kPcan };

  explicit SimulatedBus(Flavour flavour = Flavour::kCandle);
  ~SimulatedBus() override;
  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  // A device puts a frame on the bus; the program's pump stores it at its next drain.
  void Inject(const BusFrame& frame) override;

  // The next frame the program sent, waiting up to timeout; frames taken by a handler are not
  // returned here.
  std::optional<BusFrame> NextSent(std::chrono::milliseconds timeout);

  // Every frame the program sent so far and not yet taken, in order.
  std::vector<BusFrame> DrainSent();

  void OnSent(std::function<void(const BusFrame&)> handler) override;

  // Returns once every frame injected before the call has been stored by the pump.
  void WaitUntilStored();

  // The bus side hangs up, as an unplugged adapter would: the program's reads report nothing
  // and its sends are dropped; Inject does nothing from now on.
  void Disconnect();

 private:
  struct State;
  State* state_;
};

}  // namespace ztk::sim
