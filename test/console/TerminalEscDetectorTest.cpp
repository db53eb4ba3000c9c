/*
 * Checks that TerminalEscDetector reports an Esc key only when the Esc byte stands alone, and not
 * when it opens an escape sequence. Each parameterised case feeds its reads one at a time on a
 * clock that advances 1 ms per read, and polls TakeEsc after each read. It then polls once more,
 * kSequenceGap past the last read, so that a trailing Esc nothing followed is reported. A second
 * test pins down the timing: an Esc is held back until the gap has passed, and is then reported
 * once.
 */
#include "TerminalEscDetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Clock = TerminalEscDetector::Clock;
using std::chrono::milliseconds;

struct Case {
  const char* name;
  // Byte chunks as successive reads of the terminal deliver them, 1 ms apart.
  std::vector<std::string> reads;
  bool escCounts;
};

// Lets gtest name a failing case by its name rather than by its raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class TerminalEscDetectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalEscDetectorTest, CountsALoneEscOnly) {
  TerminalEscDetector detector;
  Clock::time_point now{};
  bool seen = false;
  for (const std::string& read : GetParam().reads) {
    detector.Feed({reinterpret_cast<const uint8_t*>(read.data()), read.size()}, now);
    // TakeEsc is written before the || so it runs on every read; with seen first, it would be
    // skipped once seen is true, and a pending Esc would never be taken.
    seen = detector.TakeEsc(now) || seen;
    now += milliseconds(1);
  }
  // Long after the last byte: an Esc still waiting for a sequence has stood alone.
  seen = detector.TakeEsc(now + TerminalEscDetector::kSequenceGap) || seen;
  EXPECT_EQ(seen, GetParam().escCounts);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalEscDetectorTest,
    ::testing::Values(Case{"LoneEsc", {"\x1b"}, true}, Case{"EscAfterText", {"abc\x1b"}, true},
                      Case{"ArrowKey", {"\x1b[A"}, false},
                      Case{"ArrowKeySplitOverReads", {"\x1b", "[", "A"}, false},
                      Case{"FunctionKeyWithParameters", {"\x1b[15;2~"}, false},
                      Case{"SingleShiftFunctionKey", {"\x1bOP"}, false},
                      Case{"AltLetter", {"\x1bx"}, false},
                      Case{"EscThenArrow", {"\x1b\x1b[B"}, true},
                      Case{"ArrowThenEsc", {"\x1b[C", "\x1b"}, true},
                      Case{"PlainText", {"hello\n"}, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TerminalEscDetector, AnEscWaitsForTheGapAndIsReportedOnce) {
  TerminalEscDetector detector;
  const Clock::time_point start{};
  const uint8_t esc = 0x1B;
  detector.Feed({&esc, 1}, start);
  EXPECT_FALSE(detector.TakeEsc(start + milliseconds(1)));  // a sequence may still follow
  EXPECT_TRUE(detector.TakeEsc(start + TerminalEscDetector::kSequenceGap));
  // The Esc was taken by the previous call, so a later poll finds nothing left to report.
  EXPECT_FALSE(detector.TakeEsc(start + TerminalEscDetector::kSequenceGap * 2));
}

}  // namespace
}  // namespace platform
