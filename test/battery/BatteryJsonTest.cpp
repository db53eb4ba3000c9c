/*
 * Checks the text record that AmporaImpl::GetStateJson builds from a monitor's fields. It covers
 * the fixed line layout, nickname escaping, number formatting, manufacturer and state names, the
 * identity taken from the device list of ZentrikFlashUtil, and the trailing hash. Where the record
 * must parse, an external Python checker reads it with the json module and recomputes the xxHash
 * with stateHashSeed, so the C++ code is not its own judge. Tests needing that checker skip on
 * Windows through ZTK_REQUIRE_CHECKER. The last two tests call StateHasher and FormatHex32
 * directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BatteryTestSupport.h"
#include "battery/StateHash.h"

namespace ztk::test {
namespace {

// Two lowercase hex digits per byte; the unsigned char cast prints a byte such as 0xC3 as "c3"
// rather than a sign-extended negative value that the three-char buffer would cut short.
std::string Hex(std::string_view bytes) {
  std::string hex;
  for (char c : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // checker process opens it.
  std::ofstream(path, std::ios::binary) << text;
}

// The checker is the host's Python, which the Windows build of this test cannot start.
#ifdef _WIN32
#define ZTK_REQUIRE_CHECKER() GTEST_SKIP() << "the JSON checker needs the host's Python"
#else
#define ZTK_REQUIRE_CHECKER() static_cast<void>(0)
#endif

// Runs the independent checker (Python's json and xxhash) on one record; empty means it holds.
::testing::AssertionResult CheckedByPython(const std::string& record,
                                           const std::string* nickname = nullptr,
                                           const std::string& expectJson = {}) {
  // Tests run in parallel processes: each gets files of its own.
  const std::string stem = ::testing::TempDir() + "battery_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(getpid());
  const std::string recordPath = stem + "_record.json";
  const std::string expectPath = stem + "_expect.json";
  WriteFile(recordPath, record);
  // The seed goes on the command line so the checker recomputes the hash with the same seed as the
  // C++ side.
  std::string command = std::string("/usr/bin/python3 '") + ZTK_STATE_JSON_CHECKER + "' '" +
                        recordPath + "' " + std::to_string(stateHashSeed);
  // The nickname travels as hex so quotes, control bytes and non-UTF-8 bytes reach the checker
  // unchanged through the shell.
  if (nickname) command += " --nickname-hex '" + Hex(*nickname) + "'";
  // An expect file is written and passed only for a non-empty expectation; otherwise the checker
  // gets just the record and the seed.
  if (!expectJson.empty()) {
    WriteFile(expectPath, expectJson);
    command += " --expect-file '" + expectPath + "'";
  }
  // system yields 0 only when python3 ran and exited with 0, so a missing interpreter or checker
  // script also fails the assertion.
  const int status = std::system(command.c_str());
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "checker failed for record:\n" << record;
}

void SetNicknameBytes(AmporaImpl& monitor, std::string_view bytes) {
  // Zero-fills first so the bytes after a shorter name read as 0; callers keep bytes.size() within
  // sizeof nickname, since nothing here bounds the memcpy.
  std::memset(monitor.nickname, 0, sizeof monitor.nickname);
  std::memcpy(monitor.nickname, bytes.data(), bytes.size());
}

class BatteryJson : public ::testing::Test {
 protected:
  ZentrikFlashUtil flashUtil;
  AmporaImpl monitor{flashUtil, &FakeClock};
};

TEST_F(BatteryJson, InitialRecordIsCompleteWithItsDefaults) {
  ZTK_REQUIRE_CHECKER();
  const std::string record = monitor.GetStateJson();
  EXPECT_TRUE(CheckedByPython(record, nullptr, R"({
    "nickname": "", "batt_mfg": "MK Powered", "batt_mfg_id": 4,
    "ampora_state": "Discharging", "__rest__": 0})"));
}

// Compares raw text and needs no checker, so it runs on every platform.
TEST_F(BatteryJson, LinesAndEndingFollowTheFixedLayout) {
  const std::string record = monitor.GetStateJson();
  // 49 newlines and no carriage return: the layout is one field per line with plain \n endings.
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 49);
  EXPECT_EQ(record.find('\r'), std::string::npos);
  EXPECT_TRUE(
      record.starts_with("{\"event_name\":\"Zentrik Regional\",\n"
                         "\"match_number\":42,\n"
                         "\"team_number\":1234,\n"
                         "\"ampora_data\":{\n"
                         "\"nickname\":\"\",\n"));
  // The data object closes right after match_end_dod_wh, and the hash follows as the last member.
  EXPECT_NE(record.find("\"match_end_dod_wh\":0\n},\"hash\":\""), std::string::npos);
  EXPECT_TRUE(record.ends_with("\"}"));
}

TEST_F(BatteryJson, NicknamesWithSpecialBytesParseBackToTheStoredName) {
  ZTK_REQUIRE_CHECKER();
  // Quotes, backslashes, control bytes, a two-byte UTF-8 letter, a full 11-byte name and a run of
  // alternating escapes; each must parse back to exactly the stored bytes.
  const std::vector<std::string> names = {
      "a\"b",        "back\\slash", std::string("\x01\x1f\t\n\r", 5),
      "caf\xc3\xa9", "ABCDEFGHIJK", "\"\\\"\\\"\\\"\\\"\\\"",
  };
  for (const std::string& name : names) {
    // The trace shows the name in hex because some of the names are unprintable.
    SCOPED_TRACE(Hex(name));
    SetNicknameBytes(monitor, name);
    EXPECT_TRUE(CheckedByPython(monitor.GetStateJson(), &name));
  }
}

TEST_F(BatteryJson, NicknameEscapesAreWrittenAsJsonRequires) {
  SetNicknameBytes(monitor, std::string("\"\\\x01\x1f\x7f\xff", 6));
  const std::string record = monitor.GetStateJson();
  // Bytes from 0x20 up, including DEL and bytes that are not UTF-8, go out unchanged.
  EXPECT_NE(record.find("\"nickname\":\"\\\"\\\\\\u0001\\u001f\x7f\xff\",\n"), std::string::npos)
      << record;
}

TEST_F(BatteryJson, NicknameNeverRunsPastElevenBytes) {
  // Twelve bytes with no terminator: the record stops after eleven, and the test shows
  // GetStateJson writes 0 into byte 11.
  std::memcpy(monitor.nickname, "ABCDEFGHIJKL", 12);
  const std::string record = monitor.GetStateJson();
  EXPECT_NE(record.find("\"nickname\":\"ABCDEFGHIJK\",\n"), std::string::npos);
  EXPECT_EQ(monitor.nickname[11], 0);
}

TEST_F(BatteryJson, DoublesUseTheShortestRoundTripForm) {
  monitor.voltage = 12.0;
  monitor.current = 0.5;
  monitor.dodAh = -1.5;
  // 16777215 / 3600 prints as 4660.3375, while 1/3600 needs 17 significant digits,
  // 0.0002777777777777778, to read back as the same double; 12.0 prints as 12 with no fraction.
  monitor.dodWh = 16777215 / 3600.0;
  monitor.socAh = 1 / 3600.0;
  monitor.cycleMinV = -0.001;
  monitor.cycleMaxV = 12.345;
  const std::string record = monitor.GetStateJson();
  for (const char* line : {
           "\n\"voltage\":12,\n",
           "\n\"current\":0.5,\n",
           "\n\"dod_ah\":-1.5,\n",
           "\n\"dod_wh\":4660.3375,\n",
           "\n\"soc_ah\":0.0002777777777777778,\n",
           "\n\"effective_cap_ah\":0,\n",
           "\n\"cycle_min_v\":-0.001,\n",
           "\n\"cycle_max_v\":12.345,\n",
       }) {
    EXPECT_NE(record.find(line), std::string::npos) << line;
  }
}

TEST_F(BatteryJson, ManufacturerNames) {
  // Ids 0 to 5 have names; 6, 255 and -1 fall back to "Unknown", while batt_mfg_id still prints
  // the raw signed id.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "Duracell"},    {1, "Energizer"}, {2, "Interstate"}, {3, "MightyMax"}, {4, "MK Powered"},
      {5, "Power-Sonic"}, {6, "Unknown"},   {255, "Unknown"},  {-1, "Unknown"},
  };
  for (const auto& [id, name] : cases) {
    monitor.manufacturerId = id;
    const std::string lines =
        "\n\"batt_mfg\":\"" + name + "\",\n\"batt_mfg_id\":" + std::to_string(id) + ",\n";
    EXPECT_NE(monitor.GetStateJson().find(lines), std::string::npos) << id;
  }
}

TEST_F(BatteryJson, StateNames) {
  // 0, 1, 7 and values outside 0 to 7 read as Discharging; 2 to 4 as Charging; 5 as Idle; 6 as
  // Open Circuit. GetStateName and the record must agree on each.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "Discharging"},   {1, "Discharging"},  {2, "Charging"},     {3, "Charging"},
      {4, "Charging"},      {5, "Idle"},         {6, "Open Circuit"}, {7, "Discharging"},
      {255, "Discharging"}, {-1, "Discharging"},
  };
  for (const auto& [state, name] : cases) {
    monitor.batteryState = state;
    EXPECT_EQ(monitor.GetStateName(), name) << state;
    EXPECT_NE(monitor.GetStateJson().find("\n\"ampora_state\":\"" + name + "\",\n"),
              std::string::npos)
        << state;
  }
}

TEST_F(BatteryJson, IdentityComesFromThePresentMonitorOfTheDeviceNumber) {
  ZTK_REQUIRE_CHECKER();
  monitor.deviceNumber = 5;
  {
    // The device list is guarded by devicesLock, so entries are added under it.
    std::lock_guard lock(flashUtil.devicesLock);
    // Three entries carry device number 5; the first is silent and the second of another kind, so
    // only the third may supply the serial and firmware, which GetStateJson also stores in the
    // monitor's atomics.
    flashUtil.devices.push_back({0x130, 777, 111, 0, 40, 0, 5});   // fallen silent
    flashUtil.devices.push_back({0x110, 888, 222, 0, 0, 1, 5});    // another kind
    flashUtil.devices.push_back({0x130, 12345, 215, 0, 0, 1, 5});  // the one
  }
  EXPECT_TRUE(CheckedByPython(monitor.GetStateJson(), nullptr,
                              R"({"ampora_serial": 12345, "ampora_firmware": 215})"));
  EXPECT_EQ(monitor.deviceType.load(), 0x130u);
  EXPECT_EQ(monitor.serialNumber.load(), 12345u);
  EXPECT_EQ(monitor.firmwareVersion.load(), 215u);
}

TEST_F(BatteryJson, WithoutAMonitorTheCopiesStayAsTheyAre) {
  ZTK_REQUIRE_CHECKER();
  // No entry has device number 9, so the entry for 5 must not be used, and the zeroed serial,
  // firmware and type stay as set.
  monitor.deviceNumber = 9;
  monitor.serialNumber = 0;  // as the Live Data action leaves them
  monitor.firmwareVersion = 0;
  monitor.deviceType = 0;
  monitor.voltage = 12.5;
  {
    std::lock_guard lock(flashUtil.devicesLock);
    flashUtil.devices.push_back({0x130, 12345, 215, 0, 0, 1, 5});
  }
  const std::string record = monitor.GetStateJson();
  EXPECT_TRUE(CheckedByPython(record, nullptr,
                              R"({"ampora_serial": 0, "ampora_firmware": 0, "voltage": 12.5})"));
  EXPECT_EQ(monitor.deviceType.load(), 0u);
}

std::string HashOf(const std::string& record) {
  // rfind takes the last occurrence, so a nickname holding the same text cannot be taken for the
  // hash; adding 8 skips the eight characters of "hash":" to reach the eight hex digits.
  const auto at = record.rfind("\"hash\":\"");
  return record.substr(at + 8, 8);
}

TEST_F(BatteryJson, HashFollowsEveryDataByte) {
  ZTK_REQUIRE_CHECKER();
  SetNicknameBytes(monitor, "Spare");
  monitor.voltage = 12.5;
  const std::string first = monitor.GetStateJson();
  // A repeat call with nothing changed must give identical bytes, so the record holds nothing that
  // varies between calls on its own.
  EXPECT_EQ(monitor.GetStateJson(), first) << "an unchanged record must repeat byte for byte";
  EXPECT_TRUE(CheckedByPython(first));

  // Changing one letter's case must change the hash, and the checker must still agree with the new
  // one.
  monitor.nickname[0] = 's';
  const std::string renamed = monitor.GetStateJson();
  EXPECT_NE(HashOf(renamed), HashOf(first));
  EXPECT_TRUE(CheckedByPython(renamed));

  monitor.nickname[0] = 'S';
  // A change of 0.001 V must also change the hash, showing that the voltage digits are hashed.
  monitor.voltage = 12.501;
  const std::string measured = monitor.GetStateJson();
  EXPECT_NE(HashOf(measured), HashOf(first));
  EXPECT_TRUE(CheckedByPython(measured));
}

TEST(StateHash, HexKeepsAllEightDigits) {
  // FormatHex32 pads to eight lowercase digits, so 255 becomes 000000ff.
  EXPECT_EQ(FormatHex32(0), "00000000");
  EXPECT_EQ(FormatHex32(255), "000000ff");
  EXPECT_EQ(FormatHex32(0x0ABCDEF0), "0abcdef0");
  EXPECT_EQ(FormatHex32(0xDEADBEEF), "deadbeef");
}

TEST(StateHash, AnUpdateWithoutDataFailsAndChangesNothing) {
  StateHasher untouched;
  StateHasher hasher;
  const char byte = 'x';
  // Null data or zero length is refused with false, and afterwards the digest must equal that of a
  // fresh hasher.
  EXPECT_FALSE(hasher.Update(nullptr, 0));
  EXPECT_FALSE(hasher.Update(nullptr, 4));
  EXPECT_FALSE(hasher.Update(&byte, 0));
  EXPECT_EQ(hasher.Digest(), untouched.Digest());
  // With one real byte, the streaming digest matches the one-shot ComputeXxh32 over that byte.
  EXPECT_TRUE(hasher.Update(&byte, 1));
  EXPECT_EQ(hasher.Digest(), ComputeXxh32(&byte, 1));
  EXPECT_NE(hasher.Digest(), untouched.Digest());
}

}  // namespace
}  // namespace ztk::test
