// The flash thread: one at a time, joined by the device manager's destructor, and a thread that
// cannot start.
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define ZTK_HAS_ADDRESS_SPACE_LIMIT 1
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "FlashDeviceModel.h"
#include "SimulatedBus.h"
#include "WaitUntil.h"
#include "devices/ZentrikFlashUtil.h"

namespace ztk {
namespace {

using test::WaitUntil;

using sim::FlashDeviceModel;
using Step = FlashDeviceModel::Step;

constexpr uint32_t kSerial = 4242;

TEST(FlashThread, StartFlashWhileAThreadExistsChangesNothing) {
  sim::SimulatedBus bus;
  FlashDeviceModel model(bus, kSerial, 0x123);
  model.SilentAt(Step::kProgrammingRequest, FlashDeviceModel::kEvery);
  ZentrikFlashUtil util;
  util.responseTimeoutMs = 50;
  util.flashProgress = 42;  // left by an earlier update

  util.StartFlash(0x123, kSerial);
  const auto running = util.flashThread->get_id();
  util.StartFlash(0x124, 999);  // while it runs
  EXPECT_EQ(util.targetType, 0x123u);
  EXPECT_EQ(util.targetSerial, kSerial);
  EXPECT_EQ(util.flashThread->get_id(), running);

  ASSERT_TRUE(WaitUntil([&] { return util.flashState == 3; }));
  util.StartFlash(0x124, 999);  // ended, not yet joined
  EXPECT_EQ(util.flashState, 3);
  EXPECT_EQ(util.targetType, 0x123u);
  EXPECT_EQ(util.flashProgress, 42);
  ASSERT_TRUE(util.flashThread.has_value());
  util.flashThread->join();
  util.flashThread.reset();
  EXPECT_EQ(model.Occurrences(Step::kProgrammingRequest), 4u) << "only the first update ran";

  util.StartFlash(0x124, 999);  // joined: a new update starts
  EXPECT_EQ(util.targetType, 0x124u);
  EXPECT_EQ(util.targetSerial, 999u);
  EXPECT_EQ(util.flashState, 1);
  EXPECT_TRUE(util.flashThread.has_value());
}

TEST(FlashThread, DestructionDuringAnUpdateReturnsOnlyAfterTheThreadEnded) {
  sim::SimulatedBus bus;
  FlashDeviceModel model(bus, kSerial, 0x123);
  model.SilentAt(Step::kProgrammingRequest, FlashDeviceModel::kEvery);
  auto util = std::make_unique<ZentrikFlashUtil>();
  util->responseTimeoutMs = 100;
  util->StartFlash(0x123, kSerial);
  ASSERT_TRUE(WaitUntil([&] { return model.Occurrences(Step::kProgrammingRequest) == 1; }));

  util.reset();
  // Every attempt of the running step was made before the destructor returned, and none after.
  EXPECT_EQ(model.Occurrences(Step::kProgrammingRequest), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(model.Commands().size(), 4u);
}

#ifdef ZTK_HAS_ADDRESS_SPACE_LIMIT
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The address space in use, from the kernel's own count.
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

TEST(FlashThread, AThreadThatCannotStartFailsTheUpdateAndTheNextOneCanStart) {
  if (kSanitized) GTEST_SKIP() << "sanitizers reserve the address space this test limits";
  ZentrikFlashUtil util;
  util.requestAttempts = 1;
  util.responseTimeoutMs = 10;

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // Room for small allocations but not for a thread's stack.
  rlimit tight = saved;
  tight.rlim_cur = AddressSpaceInUse() + 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  util.StartFlash(0x123, kSerial);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);

  EXPECT_EQ(util.flashState, 3);
  EXPECT_FALSE(util.flashThread.has_value());

  util.StartFlash(0x123, kSerial);  // no adapter: sent nowhere, fails after its one wait
  ASSERT_TRUE(util.flashThread.has_value());
  ASSERT_TRUE(WaitUntil([&] { return util.flashState == 3; }));
  util.flashThread->join();
}

#endif

}  // namespace
}  // namespace ztk
