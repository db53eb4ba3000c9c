#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "FakeAdapterLibraries.h"
#include "driver/Adapter.h"
#include "driver/CANServices.h"

namespace ztk {
namespace {

constexpr uint32_t kFrames = 200000;

TEST(FrameStoreConcurrency, QueueKeepsOrderAndLosesNothingWhileTheReaderLags) {
  std::thread writer([] {
    for (uint32_t sequence = 0; sequence < kFrames; ++sequence) {
      CANFrameRecord frame;
      frame.id = 0x0A0B0000 | (sequence % 64);
      frame.length = 4;
      std::memcpy(frame.data, &sequence, sizeof(sequence));
      StoreReceivedFrame(frame);
    }
  });

  std::vector<uint32_t> taken;
  taken.reserve(kFrames);
  while (taken.size() < kFrames) {
    auto frame = TakeReceivedFrame();
    if (!frame) {
      std::this_thread::yield();
      continue;
    }
    uint32_t sequence = 0;
    std::memcpy(&sequence, frame->data, sizeof(sequence));
    taken.push_back(sequence);
    // A reader busy with other work: the backlog grows and must still come out whole.
    if (taken.size() % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  writer.join();

  EXPECT_FALSE(TakeReceivedFrame());
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(taken[i], i);
}

TEST(AdapterConcurrency, SendsFromTwoThreadsAndReadsAreSerialised) {
  // The fake libraries keep no lock of their own: the adapter lock alone must keep these calls
  // apart, which TSan checks.
  fake::Reset();
  fake::State().pcan.initializeStatus = 0;
  ::testing::internal::CaptureStdout();
  OpenAdapter();
  ::testing::internal::GetCapturedStdout();

  constexpr int kSendsPerThread = 2000;
  auto sender = [] {
    const uint8_t data[8] = {};
    for (int i = 0; i < kSendsPerThread; ++i) WriteAdapterFrame(0x1F0B03FF, 8, data);
  };
  std::thread first(sender);
  std::thread second(sender);
  for (int i = 0; i < kSendsPerThread; ++i) {
    CANFrameRecord frame;
    ReadAdapterFrame(frame);
  }
  first.join();
  second.join();
  CloseAdapter();

  EXPECT_EQ(fake::State().pcanSent.size(), 2u * kSendsPerThread);
}

}  // namespace
}  // namespace ztk
