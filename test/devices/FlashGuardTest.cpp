// Linked like the real program, without the object that lets a simulated bus take test
// patterns: an update of a catalogued type must fail at the image lookup, before the console
// line and so before any frame.
#include <gtest/gtest.h>

#include "StderrCapture.h"
#include "devices/ZentrikFlashUtil.h"
#include "devices/firmware/FirmwareCatalogue.h"

namespace ztk {
namespace {

TEST(FlashGuard, TestPatternsNeverReachADeviceFromTheRealProgram) {
  if (!FirmwareImagesAreTestPatterns()) GTEST_SKIP() << "this build embeds real images";
  ASSERT_FALSE(TestPatternWritesAllowed());
  ZentrikFlashUtil util;
  test::StderrCapture console;
  util.targetType = 0x124;
  util.targetSerial = 12345;
  try {
    util.FlashDevice();
    ADD_FAILURE() << "the update went on";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(),
                 "This device may not be flashed using this version of libZentrikDriver.so");
  }
  EXPECT_EQ(util.flashState, 1);  // the thread's handler is what sets 3
  EXPECT_EQ(console.TextEndingWith("\n", std::chrono::milliseconds(50)), "");
}

}  // namespace
}  // namespace ztk
