// Throughput of the receive path, against the 7,600 extended 8-byte frames per second that a
// 1 Mbit/s CAN bus carries at most.
//
//   store: StoreReceivedFrame alone (newest-frame table and queue), with a discovery-like
//          reader taking frames off the queue on another thread.
//   pump:  the whole path on the simulated bus: a feeder puts sequence-numbered frames on the
//          bus as fast as it can; the pump (1 ms sleep, then DrainAdapter, as main does) reads
//          them through the adapter layer into the store; a reader checks that every frame
//          arrives once and in order. Reports the wall rate and the rate of the pump's busy time
//          (its one core).
//   drain: the pump's own cost: the bus is filled with a batch of frames, then one DrainAdapter
//          reads them all into the store, timed alone; a whole number of batches, all checked.
//
// Run: build/release/bench/bench_pump [frames]   (default 2,000,000)
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BusEndpoint.h"
#include "driver/Adapter.h"
#include "driver/CANServices.h"
#include "driver/MainLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBusFramesPerSecond = 7600;
constexpr uint32_t kDistinctIds = 64;
constexpr size_t kFeedBatch = 256;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void Report(const char* what, uint64_t frames, double seconds) {
  double rate = static_cast<double>(frames) / seconds;
  std::printf("%-34s %10.0f frames/s  %8.1fx the bus\n", what, rate, rate / kBusFramesPerSecond);
}

// Takes frames off the queue as discovery does (a 100 ms sleep whenever it is empty) and checks
// their sequence numbers.
struct OrderedReader {
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> outOfOrder{false};
  std::atomic<bool> stop{false};
  std::thread thread;

  OrderedReader() {
    thread = std::thread([this] {
      uint64_t expected = 0;
      while (!stop) {
        auto frame = ztk::TakeReceivedFrame();
        if (!frame) {
          // As discovery does when the queue is empty.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        uint64_t sequence = 0;
        std::memcpy(&sequence, frame->data, sizeof(sequence));
        if (sequence != expected) outOfOrder = true;
        expected = sequence + 1;
        seen.store(expected, std::memory_order_release);
      }
    });
  }
  void WaitFor(uint64_t frames) {
    while (seen.load(std::memory_order_acquire) < frames && !outOfOrder)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  ~OrderedReader() { Stop(); }
};

ztk::CANFrameRecord NumberedRecord(uint64_t sequence) {
  ztk::CANFrameRecord record;
  record.id = 0x1F0B0100 | static_cast<uint32_t>(sequence % kDistinctIds);
  record.messageType = 2;
  record.length = 8;
  std::memcpy(record.data, &sequence, sizeof(sequence));
  return record;
}

bool BenchStore(uint64_t frames) {
  OrderedReader reader;
  auto start = Clock::now();
  for (uint64_t i = 0; i < frames; ++i) ztk::StoreReceivedFrame(NumberedRecord(i));
  double storing = Seconds(Clock::now() - start);
  reader.WaitFor(frames);
  Report("store (both containers)", frames, storing);
  return !reader.outOfOrder && reader.seen == frames;
}

// Fills the bus with a batch, then times the one drain that stores it.
bool BenchDrain(ztk::sim::BusConnection& bus, uint64_t frames) {
  constexpr size_t kFill = 2048;  // fits the socket's buffer, so the feeder never waits
  std::vector<ztk::sim::BusFrame> batch(kFill);
  Clock::duration draining{};
  uint64_t drained = 0;
  bool inOrder = true;
  for (uint64_t sequence = 0; drained < frames;) {
    for (auto& frame : batch) {
      frame.id = 0x1F0B0100 | static_cast<uint32_t>(sequence % kDistinctIds);
      frame.length = 8;
      std::memcpy(frame.data.data(), &sequence, sizeof(sequence));
      ++sequence;
    }
    if (bus.SendBatch(batch) != batch.size()) return false;
    // On TCP the last bytes can still be on their way; drain again until the batch is in.
    uint64_t batchEnd = drained + kFill;
    for (auto giveUp = Clock::now() + std::chrono::seconds(1); drained < batchEnd;) {
      if (Clock::now() > giveUp) return false;
      auto start = Clock::now();
      ztk::DrainAdapter();
      draining += Clock::now() - start;
      for (auto frame = ztk::TakeReceivedFrame(); frame; frame = ztk::TakeReceivedFrame()) {
        uint64_t got = 0;
        std::memcpy(&got, frame->data, sizeof(got));
        inOrder = inOrder && got == drained;
        ++drained;
      }
    }
  }
  Report("  drain of a full bus, one core", drained, Seconds(draining));
  return inOrder;
}

bool BenchPump(uint64_t frames, bool tcp) {
  char pattern[] = "/tmp/ztk-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  std::filesystem::path directory = pattern;
  bool allArrived = false;
  {
    auto listener = tcp ? ztk::sim::BusListener::ListenTcp(0)
                        : ztk::sim::BusListener::ListenUnix((directory / "bus.sock").string());
    ::setenv("ZTK_SIMBUS_CANDLE", listener->Address().c_str(), 1);
    ztk::OpenAdapter();
    auto bus = listener->Accept(std::chrono::seconds(5));
    if (!bus) return false;

    OrderedReader reader;
    std::atomic<bool> pumping{true};
    Clock::duration busy{};
    std::thread pump([&] {
      while (pumping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto drainStart = Clock::now();
        ztk::DrainAdapter();
        busy += Clock::now() - drainStart;
      }
    });
    auto start = Clock::now();
    std::vector<ztk::sim::BusFrame> batch;
    for (uint64_t i = 0; i < frames;) {
      batch.clear();
      for (; i < frames && batch.size() < kFeedBatch; ++i) {
        ztk::sim::BusFrame frame;
        frame.id = 0x1F0B0100 | static_cast<uint32_t>(i % kDistinctIds);
        frame.length = 8;
        std::memcpy(frame.data.data(), &i, sizeof(i));
        batch.push_back(frame);
      }
      if (bus->SendBatch(batch) != batch.size()) break;
    }
    reader.WaitFor(frames);
    double wall = Seconds(Clock::now() - start);
    pumping = false;
    pump.join();
    allArrived = !reader.outOfOrder && reader.seen == frames;
    Report(tcp ? "pump over TCP, wall" : "pump over the packet socket, wall", frames, wall);
    std::printf("  (the pump was draining %.0f%% of the wall time)\n", 100 * Seconds(busy) / wall);
    reader.Stop();
    allArrived = BenchDrain(*bus, frames) && allArrived;
    ztk::CloseAdapter();
  }
  std::filesystem::remove_all(directory);
  return allArrived;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  if (frames == 0) {
    std::fprintf(stderr, "usage: bench_pump [frames > 0]\n");
    return 2;
  }
  std::printf("%llu frames of 8 bytes, %u identifiers; bus maximum %.0f frames/s\n",
              static_cast<unsigned long long>(frames), kDistinctIds, kBusFramesPerSecond);
  bool storeLossless = BenchStore(frames);
  bool pumpLossless = BenchPump(frames, false) && BenchPump(frames, true);
  std::printf("store: %s; pump: %s\n", storeLossless ? "none lost, in order" : "FRAMES LOST",
              pumpLossless ? "none lost, in order" : "FRAMES LOST");
  return storeLossless && pumpLossless ? 0 : 1;
}
