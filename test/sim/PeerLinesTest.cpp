// The peer's text lines: what a test script reads and writes.
#include "PeerLines.h"

#include <gtest/gtest.h>

#include "BusRecord.h"

namespace ztk::sim {
namespace {

BusFrame Frame(uint32_t id, bool extended, std::initializer_list<uint8_t> bytes) {
  return MakeBusFrame(id, extended, bytes);
}

// How many digits the identifier gets follows its kind, not its value: extended 0x5 prints as
// 00000005. A length of 0 leaves the data field and its space off.
TEST(PeerLines, SentLinesShowIdentifierKindLengthAndData) {
  EXPECT_EQ(FormatSentLine(Frame(0x1F0B03FF, true, {0x0D, 0x39, 0x30, 0x00, 0x03, 0x01})),
            "sent 1F0B03FF 6 0D3930000301");
  EXPECT_EQ(FormatSentLine(Frame(0x5, true, {})), "sent 00000005 0");
  EXPECT_EQ(FormatSentLine(Frame(0x7FF, false, {0xAB})), "sent 7FF 1 AB");
}

// Shows that surrounding spaces are trimmed and lower-case digits are accepted. An 8-digit
// identifier with leading zeros stays extended even though it would fit in 11 bits.
TEST(PeerLines, InjectLinesBecomeFrames) {
  struct Case {
    const char* line;
    BusFrame frame;
  } cases[] = {
      {"inject 1F0B0105 0039300030011D00",
       Frame(0x1F0B0105, true, {0, 0x39, 0x30, 0, 0x30, 0x01, 0x1D, 0})},
      {"  inject 123 0a0B  ", Frame(0x123, false, {0x0A, 0x0B})},
      {"inject 00000123", Frame(0x123, true, {})},
      {"inject 7", Frame(0x7, false, {})},
  };
  for (const auto& [line, frame] : cases) {
    PeerCommand command = ParsePeerCommand(line);
    // ASSERT ends the test here, since std::get would throw on any other alternative.
    ASSERT_TRUE(std::holds_alternative<InjectCommand>(command)) << line;
    EXPECT_EQ(std::get<InjectCommand>(command).frame, frame) << line;
  }
  EXPECT_TRUE(std::holds_alternative<DisconnectCommand>(ParsePeerCommand("disconnect")));
}

// Covers identifiers above 7FF or 1FFFFFFF, a 4-digit identifier, a 0x prefix, odd or more than 16
// data digits, non-hex digits, a sign, extra fields, unknown words and arguments after disconnect.
TEST(PeerLines, BadLinesAreRefused) {
  for (const char* line :
       {"", "inject", "inject 800", "inject 20000000", "inject 1234", "inject 0x12 00",
        "inject 123 0", "inject 123 001122334455667788", "inject 123 zz", "inject -12",
        "inject 123 00 extra", "send 123", "disconnect now"}) {
    EXPECT_TRUE(std::holds_alternative<BadCommand>(ParsePeerCommand(line))) << line;
  }
}

}  // namespace
}  // namespace ztk::sim
