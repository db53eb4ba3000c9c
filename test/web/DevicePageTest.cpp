/*
 * Renders the device page from the device list held by the flash utility and compares it with the
 * separately composed ExpectedPage text. Tests set the list under its lock, may post a form, then
 * check both the HTML and the list. A Change ID post edits the stored record before the same
 * response is rendered. The flash state fields choose the status line and whether Update buttons
 * show, and rendering also joins a finished flash thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExpectedDevicePage.h"
#include "devices/ZentrikFlashUtil.h"
#include "web/DevicePage.h"
#include "wpi/SmallVector.h"

namespace ztk {
namespace {

using test::ExpectedPage;
using test::ExpectedRow;
using Versions = ExpectedRow::Versions;

// Takes arguments in reading order and places them in the record's field order, where device
// number comes last after two fixed fields.
DeviceRecord Device(uint32_t type, uint32_t serial, uint8_t number, uint32_t firmware,
                    uint32_t latest) {
  return {type, serial, firmware, latest, 0, 1, number};
}

class DevicePageTest : public ::testing::Test {
 protected:
  void SetDevices(std::vector<DeviceRecord> records) {
    std::lock_guard lock(flashUtil.devicesLock);
    flashUtil.devices = std::move(records);
  }

  // When no record has that type and serial, the test fails even though 0 is returned.
  uint8_t DeviceNumberOf(uint32_t type, uint32_t serial) {
    std::lock_guard lock(flashUtil.devicesLock);
    for (const DeviceRecord& d : flashUtil.devices) {
      if (d.deviceType == type && d.serialNumber == serial) return d.deviceNumber;
    }
    ADD_FAILURE() << "no such device";
    return 0;
  }

  std::string Page(FormFields fields = {}) {
    wpi::SmallString<4096> buffer;
    wpi::raw_svector_ostream os(buffer);
    WriteDevicePage(fields, flashUtil, os);
    return std::string(os.str());
  }

  ZentrikFlashUtil flashUtil;
};

TEST_F(DevicePageTest, WithNoDeviceTheTableHasOnlyItsHeadRow) {
  EXPECT_EQ(Page(), ExpectedPage("", {}));
}

// Versions are hundredths shown with two decimals: 215 is 2.15, 5 is 0.05 and 1234 is 12.34. A row
// is outdated only when firmware is below latest, so 300 against 215 or 0 counts as current. Only
// the 0x130 row offers Live Data.
TEST_F(DevicePageTest, RowsFollowTheListWithNamesVersionsAndButtons) {
  SetDevices({
      Device(0x130, 12345, 5, 215, 215),    // up to date, battery monitor
      Device(0x112, 700001, 0, 214, 215),   // outdated time-of-flight sensor, number 0
      Device(0x999, 16777215, 63, 300, 0),  // unknown type: no catalogue image
      Device(0x124, 42, 200, 5, 1234),      // versions 0.05 and 12.34
      Device(0x311, 7, 1, 300, 215),        // newer than the catalogue
  });
  EXPECT_EQ(
      Page(),
      ExpectedPage(
          "",
          {
              {"Ampora", 12345, 5, 0x130, "2.15", "2.15", Versions::kCurrent, true},
              {"Time Of Flight Sensor", 700001, 0, 0x112, "2.14", "2.15",
               Versions::kOutdatedWithButton, false},
              {"Unknown Device", 16777215, 63, 0x999, "3.00", "0.00", Versions::kCurrent, false},
              {"Ferrox Motor Controller", 42, 200, 0x124, "0.05", "12.34",
               Versions::kOutdatedWithButton, false},
              {"Time Of Flight Sensor", 7, 1, 0x311, "3.00", "2.15", Versions::kCurrent, false},
          }));
}

// 0x110, 0x111 and 0x123 get family names, while 0x131, one above Ampora's 0x130, and 0 fall back
// to Unknown Device.
TEST_F(DevicePageTest, DeviceNamesByType) {
  struct Case {
    uint32_t type;
    const char* name;
  };
  const Case cases[] = {{0x110, "Time Of Flight Sensor"},
                        {0x111, "Time Of Flight Sensor"},
                        {0x123, "Ferrox Motor Controller"},
                        {0x131, "Unknown Device"},
                        {0, "Unknown Device"}};
  for (const Case& c : cases) {
    SetDevices({Device(c.type, 9, 2, 100, 100)});
    EXPECT_EQ(Page(),
              ExpectedPage("", {{c.name, 9, 2, c.type, "1.00", "1.00", Versions::kCurrent, false}}))
        << std::hex << c.type;
  }
}

// State 1 shows the percentage and hides Update on outdated rows. States 2 and 3 show their lines.
// Any other value, such as 7, shows no line. Every state except 1 keeps the button.
TEST_F(DevicePageTest, StatusLineAndUpdateButtonsFollowTheFlashState) {
  SetDevices({Device(0x112, 11, 3, 214, 215), Device(0x130, 22, 4, 215, 215)});
  auto rows = [](Versions outdated) {
    return std::vector<ExpectedRow>{
        {"Time Of Flight Sensor", 11, 3, 0x112, "2.14", "2.15", outdated, false},
        {"Ampora", 22, 4, 0x130, "2.15", "2.15", Versions::kCurrent, true}};
  };

  flashUtil.flashState = 1;
  flashUtil.flashProgress = 37;
  EXPECT_EQ(Page(), ExpectedPage(test::ProgressLine(37), rows(Versions::kOutdatedNoButton)));

  flashUtil.flashState = 2;
  EXPECT_EQ(Page(), ExpectedPage(test::kDoneLine, rows(Versions::kOutdatedWithButton)));

  flashUtil.flashState = 3;
  EXPECT_EQ(Page(), ExpectedPage(test::kFailedLine, rows(Versions::kOutdatedWithButton)));

  flashUtil.flashState = 7;
  EXPECT_EQ(Page(), ExpectedPage("", rows(Versions::kOutdatedWithButton)));
}

// In state 2 or 3, rendering joins and empties the thread and leaves the state as it was. In state
// 1 the thread is left alone, so the test joins and resets it itself before the fixture goes away.
TEST_F(DevicePageTest, AFinishedFlashThreadIsJoinedAndClearedARunningOneIsNot) {
  for (int32_t state : {2, 3}) {
    flashUtil.flashState = state;
    flashUtil.flashThread.emplace([] {});
    Page();
    EXPECT_FALSE(flashUtil.flashThread.has_value()) << state;
    EXPECT_EQ(flashUtil.flashState, state);
  }
  flashUtil.flashState = 1;
  flashUtil.flashThread.emplace([] {});
  Page();
  EXPECT_TRUE(flashUtil.flashThread.has_value());
  flashUtil.flashThread->join();
  flashUtil.flashThread.reset();
}

// The leading decimal prefix is read and its low eight bits stored: "300" gives 44, "-1" gives
// 255, "7abc" gives 7 and " 9" gives 9. The page from the same request already shows the new
// number.
TEST_F(DevicePageTest, ChangeIdStoresTheLowEightBitsAndTheSameResponseShowsThem) {
  struct Case {
    const char* newid;
    uint8_t expected;
  };
  const Case cases[] = {{"44", 44}, {"300", 44}, {"-1", 255}, {"7abc", 7}, {" 9", 9}};
  for (const Case& c : cases) {
    SetDevices({Device(0x130, 12345, 5, 215, 215)});
    std::string page =
        Page({{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", c.newid}});
    EXPECT_EQ(DeviceNumberOf(0x130, 12345), c.expected) << c.newid;
    EXPECT_EQ(page, ExpectedPage("", {{"Ampora", 12345, c.expected, 0x130, "2.15", "2.15",
                                       Versions::kCurrent, true}}))
        << c.newid;
  }
}

// No change is made when the action is not the raw "Change+ID"; when newid has no number or is
// past 32-bit signed range (2147483648); or when devid or serial is missing, empty, non-numeric or
// too large (4294967296).
TEST_F(DevicePageTest, ChangeIdThatDoesNotParseOrIsNotTheRawActionChangesNothing) {
  const FormFields cases[] = {
      {{"action", "Change ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "Change%20ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "change+id"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", ""}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "x9"}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "12345"}, {"newid", "2147483648"}},
      {{"action", "Change+ID"}, {"devid", "abc"}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "serial"}, {"newid", "9"}},
      {{"action", "Change+ID"}, {"devid", ""}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "Change+ID"}, {"serial", "12345"}, {"newid", "9"}},
      {{"action", "Change+ID"}, {"devid", "304"}, {"serial", "4294967296"}, {"newid", "9"}},
  };
  for (const FormFields& fields : cases) {
    SetDevices({Device(0x130, 12345, 5, 215, 215)});
    std::string page = Page(fields);
    EXPECT_EQ(DeviceNumberOf(0x130, 12345), 5) << fields.at("action");
    EXPECT_EQ(
        page,
        ExpectedPage("", {{"Ampora", 12345, 5, 0x130, "2.15", "2.15", Versions::kCurrent, true}}));
  }
}

}  // namespace
}  // namespace ztk
