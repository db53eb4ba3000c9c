#include "SimulatedBus.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "BusEndpoint.h"
#include "BusPlatform.h"
#include "driver/Adapter.h"
#include "driver/MainLoop.h"

namespace ztk::sim {

namespace {

constexpr const char* kCandleBusVariable = "ZTK_SIMBUS_CANDLE";
constexpr const char* kPcanBusVariable = "ZTK_SIMBUS_PCAN";
constexpr auto kPumpPeriod = std::chrono::milliseconds(1);
// OpenAdapter connects before it returns; this only bounds a program that never connects.
constexpr auto kConnectWait = std::chrono::seconds(5);

}  // namespace

struct SimulatedBus::State {
  std::filesystem::path directory;
  std::unique_ptr<BusListener> listener;
  std::unique_ptr<BusConnection> connection;

  std::mutex sentLock;
  std::condition_variable sentArrived;
  std::deque<BusFrame> sent;
  std::vector<std::shared_ptr<std::function<void(const BusFrame&)>>> handlers;

  // Inject counts a frame once the program's socket holds it; the pump publishes how many had
  // been counted before a drain once that drain is over, since the drain reads them all.
  std::atomic<uint64_t> injected{0};
  std::mutex storedLock;
  std::condition_variable storedAdvanced;
  uint64_t stored = 0;

  std::atomic<bool> pumping{true};
  std::thread pump;

  void Pump() {
    while (pumping) {
      std::this_thread::sleep_for(kPumpPeriod);
      uint64_t injectedBeforeDrain = injected;
      DrainAdapter();
      {
        std::lock_guard lock(storedLock);
        stored = injectedBeforeDrain;
      }
      storedAdvanced.notify_all();
    }
  }

  void HearSent(const BusFrame& frame) {
    std::vector<std::shared_ptr<std::function<void(const BusFrame&)>>> running;
    {
      std::lock_guard lock(sentLock);
      if (handlers.empty()) {
        sent.push_back(frame);
        sentArrived.notify_all();
        return;
      }
      running = handlers;
    }
    // Handlers run without the lock, so they may Inject or add handlers.
    for (auto& handler : running) (*handler)(frame);
  }
};

SimulatedBus::SimulatedBus(Flavour flavour) : state_(new State) {
  auto cleanUp = [this] {
    std::error_code ignored;
    state_->listener.reset();
    std::filesystem::remove_all(state_->directory, ignored);
    delete state_;
  };
  try {
    state_->directory = MakeTemporaryDirectory("ztk-simbus-");
    state_->listener = ListenForProgram(state_->directory);
    const char* chosen = flavour == Flavour::kCandle ? kCandleBusVariable : kPcanBusVariable;
    const char* other = flavour == Flavour::kCandle ? kPcanBusVariable : kCandleBusVariable;
    SetBusVariable(chosen, state_->listener->Address());
    ClearBusVariable(other);
    OpenAdapter();
    state_->connection = state_->listener->Accept(kConnectWait);
    if (!state_->connection) {
      CloseAdapter();
      throw std::runtime_error("the program's adapter did not connect to the simulated bus");
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  state_->connection->Start([this](const BusFrame& frame) { state_->HearSent(frame); }, {});
  state_->pump = std::thread([this] { state_->Pump(); });
}

SimulatedBus::~SimulatedBus() {
  state_->pumping = false;
  state_->pump.join();
  // Closing the program's end first releases a handler that waits in Inject on a full queue.
  CloseAdapter();
  // The bus thread ends while the connection still stands, so a handler that injects as it
  // finishes reaches a live (if hung-up) connection.
  state_->connection->Stop();
  state_->connection.reset();
  state_->listener.reset();
  ClearBusVariable(kCandleBusVariable);
  ClearBusVariable(kPcanBusVariable);
  std::error_code ignored;
  std::filesystem::remove_all(state_->directory, ignored);
  delete state_;
}

void SimulatedBus::Inject(const BusFrame& frame) {
  if (state_->connection->Send(frame)) ++state_->injected;
}

std::optional<BusFrame> SimulatedBus::NextSent(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->sentLock);
  if (!state_->sentArrived.wait_for(lock, timeout, [this] { return !state_->sent.empty(); }))
    return std::nullopt;
  BusFrame frame = state_->sent.front();
  state_->sent.pop_front();
  return frame;
}

std::vector<BusFrame> SimulatedBus::DrainSent() {
  std::lock_guard lock(state_->sentLock);
  std::vector<BusFrame> frames(state_->sent.begin(), state_->sent.end());
  state_->sent.clear();
  return frames;
}

void SimulatedBus::OnSent(std::function<void(const BusFrame&)> handler) {
  std::lock_guard lock(state_->sentLock);
  state_->handlers.push_back(
      std::make_shared<std::function<void(const BusFrame&)>>(std::move(handler)));
}

void SimulatedBus::WaitUntilStored() {
  uint64_t target = state_->injected;
  std::unique_lock lock(state_->storedLock);
  state_->storedAdvanced.wait(lock, [&] { return state_->stored >= target; });
}

void SimulatedBus::Disconnect() {
  state_->connection->Disconnect();
}

}  // namespace ztk::sim
