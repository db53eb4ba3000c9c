#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FakeAdapterLibraries.h"
#include "console/EscKey.h"
#include "driver/CANServices.h"
#include "driver/MainLoop.h"

// The Esc key state of this test: each query runs the next step of the script.
namespace {
std::function<bool(int query)> escScript;
int escQueries = 0;
}  // namespace

bool platform::EscKeyPressed() {
  return escScript(++escQueries);
}

namespace ztk {
namespace {

const std::string kBanner =
    "Zentrik FRC RoboRIO Library\n"
    "Version 2026.3.28\n\n"
    "Point web browser to http://127.0.0.1:5812 to access Zentrik device management page.\n\n";

fake::PcanScript::Received Message(uint32_t id) {
  fake::PcanScript::Received received{};
  received.message.id = id;
  received.message.messageType = 2;
  received.message.length = 8;
  return received;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    escQueries = 0;
    while (TakeReceivedFrame()) {
    }
  }

  static std::string Run(int& exitCode) {
    ::testing::internal::CaptureStdout();
    exitCode = RunMainLoop();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(MainLoopTest, WithoutAnAdapterIdlesUntilEscThenExits) {
  escScript = [](int query) { return query == 5; };
  int exitCode = -1;
  EXPECT_EQ(Run(exitCode), kBanner + "No compatible CAN interface detected\n" + "Exiting\n");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(escQueries, 5);
  EXPECT_FALSE(fake::Called("pcan_read"));
  EXPECT_FALSE(fake::Called("pcan_uninitialize"));
}

TEST_F(MainLoopTest, TheEscTurnStillDrainsBeforeTheAdapterCloses) {
  fake::State().pcan.initializeStatus = 0;
  // Frames arrive during each turn's sleep; the ones of the turn that sees Esc (the third)
  // must be stored too. Esc stays down afterwards: the run still ends once.
  escScript = [](int query) {
    auto& received = fake::State().pcan.received;
    received.push_back(Message(0x0A0B0000 | static_cast<uint32_t>(query)));
    received.push_back(Message(0x0A0B0100 | static_cast<uint32_t>(query)));
    return query >= 3;
  };
  int exitCode = -1;
  EXPECT_EQ(Run(exitCode), kBanner + "Found PEAK PCAN compatible CAN device\n" + "Exiting\n");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(escQueries, 3);

  for (uint32_t turn = 1; turn <= 3; ++turn) {
    for (uint32_t id : {0x0A0B0000 | turn, 0x0A0B0100 | turn}) {
      auto frame = TakeReceivedFrame();
      ASSERT_TRUE(frame) << "turn " << turn;
      EXPECT_EQ(frame->id, id);
    }
  }
  EXPECT_FALSE(TakeReceivedFrame());
  EXPECT_EQ(fake::State().calls.back(), "pcan_uninitialize 0x51");
}

}  // namespace
}  // namespace ztk
