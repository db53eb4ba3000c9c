/*
 * Serves the device management page: the posted form's action runs first against ZentrikFlashUtil,
 * then a flash thread that has ended is joined, then the flash state and a copy of the device list
 * are taken once. The page is then written from fixed HTML pieces and one form row per device, and
 * it asks the browser to reload it every 2 seconds. Each row's hidden fields post that device's
 * number, type and serial back, and these drive the next request's action.
 */
#include "DevicePage.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "NumberFields.h"
#include "devices/ZentrikFlashUtil.h"

namespace ztk {

namespace {

// Values compared against flashUtil.flashState. Any other state writes no status line and does not
// hide Update buttons.
constexpr int32_t kFlashRunning = 1;
constexpr int32_t kFlashDone = 2;
constexpr int32_t kFlashFailed = 3;

// The page has no line breaks: each quoted piece below is one piece of the page, leading spaces
// included, and adjacent pieces join into one text.
constexpr std::string_view kPageHead =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>ZTK Devices</title>"
    "<link rel=\"stylesheet\" href=\"style.css\">"
    "<link rel=\"shortcut icon\" href=\"favicon.png\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
    "<meta http-equiv=\"refresh\" content=\"2\">"
    "</head><body>"
    "<div class=\"document\">"
    "   <div class=\"header\">"
    "      <image src=\"logo_white.svg\" width=\"225\" height=\"77\" style=\"float:left;\">"
    "         <h1>Device Programming</h1>"
    "         <p>All CAN sensors/actuators</p>"
    "   </div>"
    "   <div class=\"content\">"
    "      <p>All Zentrik CAN devices (motor controllers, time-of-flight sensors, battery "
    "monitors, etc) may be"
    "         managed"
    "         through this page. Each device must be assigned an identifier which is used when "
    "connecting to the device"
    "         through the Robot application. Devices of different types (ie. a motor "
    "controller or a TOF sensor) may"
    "         share the same ID, but each device of the same type must have a unique ID.</p>"
    "      <p>Use the 'Identify' button to flash the LEDs of a particular device for several "
    "seconds. This is helpful"
    "         to be sure the correct ID is assigned to the right device. Identifiers are stored "
    "in non-volatile memory"
    "         and are preserved, even after the battery is disconnected.</p>"
    "      <p>Firmware may also be updated for each device through this page by pressing the "
    "'Update' button. If the"
    "         'Update' button is hidden the firmware is already up to date.</p>";

// The progress number is written between these two pieces: a progress of 40 gives "Reprogramming
// Controller, 40% complete".
constexpr std::string_view kProgressOpening = "<div class=\"error\">Reprogramming Controller, ";
constexpr std::string_view kProgressClosing = "% complete</div>";
constexpr std::string_view kFlashDoneLine =
    "<div class=\"error\">Sucessfully reprogrammed controller</div>";
constexpr std::string_view kFlashFailedLine =
    "<div class=\"error\">An error occured during reprogramming.  Press the 'Update' button "
    "again to retry</div>";

constexpr std::string_view kTableHead =
    "<div class=\"param-group\">"
    "         <h2>Detected Devices</h2>"
    "         <table>"
    "            <tr>"
    "               <th>Device Name</th>"
    "               <th>Serial<br />Number</th>"
    "               <th>ID</th>"
    "               <th></th>"
    "               <th></th>"
    "               <th></th>"
    "               <th>Firmware<br />Version</th>"
    "               <th>Latest<br />Version</th>"
    "               <th>&nbsp;</th>"
    "            </tr>";

constexpr std::string_view kRowOpening = "<tr><form method = \"post\"><td class=\"device-name\">";
constexpr std::string_view kAfterName = "</td><td>";
// Ends the serial cell and opens the value attribute of the newid text box; the device number
// written next fills it, and kAfterNumberBox closes it.
constexpr std::string_view kAfterSerial =
    "</td>"
    "<td class=\"button\"><input type=\"text\" name=\"newid\" style=\"width:2em;\" value=\"";
constexpr std::string_view kAfterNumberBox =
    "\"></td>"
    "<td class=\"button\"><input type=\"submit\" name=\"action\" value=\"Change ID\"></td>"
    "<td class=\"button\"><input type=\"submit\" name=\"action\" value=\"Identify\"></td>";
constexpr std::string_view kLiveDataCell =
    "<td><input type=\"submit\" name=\"action\" value=\"Live Data\" class=\"live-data\"></td>";
constexpr std::string_view kEmptyCell = "<td></td>";
constexpr std::string_view kOutdatedVersionOpening =
    "<td class=\"fw-old\"><font color=\"#C63527\">";
constexpr std::string_view kCurrentVersionOpening = "<td class=\"fw-old\"><font color=\"#257226\">";
constexpr std::string_view kVersionClosing = "</font></td>";
constexpr std::string_view kUpdateCell =
    "<td class=\"button\"><input type=\"submit\" name=\"action\" value=\"Update\"></td>";
constexpr std::string_view kNoUpdateCell = "<td>&nbsp;</td>";
// Each of the next three openings first closes the quoted value written before it. kRowClosing
// closes the last value and the row's form.
constexpr std::string_view kSrcAddrOpening = "<input type=\"hidden\" name=\"srcaddr\" value=\"";
constexpr std::string_view kDevIdOpening = "\"><input type=\"hidden\" name=\"devid\" value=\"";
constexpr std::string_view kSerialOpening = "\"><input type=\"hidden\" name=\"serial\" value=\"";
constexpr std::string_view kRowClosing = "\"></form></tr>";

constexpr std::string_view kPageClosing = "</table></div></div></div></body></html>";

void WriteDecimal(wpi::raw_ostream& os, uint32_t value) {
  fmt::format_int text(value);
  os.write(text.data(), text.size());
}

// A version is kept in hundredths: 123 writes "1.23", 105 writes "1.05", 7 writes "0.07". The
// hundredths always take two digits.
void WriteVersion(wpi::raw_ostream& os, uint32_t version) {
  WriteDecimal(os, version / 100);
  uint32_t hundredths = version % 100;
  char digits[2] = {static_cast<char>('0' + hundredths / 10),
                    static_cast<char>('0' + hundredths % 10)};
  os.write(".", 1).write(digits, 2);
}

// Several type codes share one name. The Ampora type also selects the Live Data cell in
// WriteDeviceRow. Any code not listed shows "Unknown Device".
std::string_view DeviceName(uint32_t deviceType) {
  switch (deviceType) {
    case 0x110:
    case 0x111:
    case 0x112:
    case 0x311:
      return "Time Of Flight Sensor";
    case 0x123:
    case 0x124:
      return "Ferrox Motor Controller";
    case kTypeAmpora:
      return "Ampora";
    default:
      return "Unknown Device";
  }
}

// "devid" and "serial" are parsed before anything is sent; either failing means no action.
struct DeviceAddress {
  uint32_t deviceType;
  uint32_t serialNumber;
};

// Both fields are parsed before either result is checked. A missing field reads as "", which
// parses to no number, and a value such as "12abc" reads 12.
std::optional<DeviceAddress> ReadDeviceAddress(FormFields& formFields) {
  std::optional<int32_t> serial = ReadInt32Field(formFields["serial"]);
  std::optional<int32_t> devid = ReadInt32Field(formFields["devid"]);
  if (!serial || !devid) return std::nullopt;
  // The parsed 32-bit values are passed bit for bit; the commands keep their low bits.
  return DeviceAddress{static_cast<uint32_t>(*devid), static_cast<uint32_t>(*serial)};
}

// Checks only that the fields are non-empty, not that they parse. " " passes here and then fails
// in ReadDeviceAddress.
bool AddressFieldsPresent(FormFields& formFields) {
  return !formFields["devid"].empty() && !formFields["serial"].empty();
}

// The action is compared exactly as posted. The "Change ID" button's text arrives form-encoded as
// "Change+ID", because ParseFormFields decodes nothing. A missing or unknown action performs
// nothing.
void PerformFormAction(FormFields& formFields, ZentrikFlashUtil& flashUtil) {
  const std::string& action = formFields["action"];
  if (action == "Identify") {
    if (auto address = ReadDeviceAddress(formFields)) {
      flashUtil.IdentifyDevice(address->deviceType, address->serialNumber);
    }
  } else if (action == "Change+ID") {
    if (!AddressFieldsPresent(formFields)) return;
    // newid must parse as a signed 32-bit number. Only its low 8 bits reach ChangeDeviceId: 300
    // becomes 44, and -1 becomes 255.
    std::optional<int32_t> newNumber = ReadInt32Field(formFields["newid"]);
    auto address = ReadDeviceAddress(formFields);
    if (!newNumber || !address) return;
    flashUtil.ChangeDeviceId(address->deviceType, address->serialNumber,
                             static_cast<uint8_t>(*newNumber));
  } else if (action == "Update") {
    if (!AddressFieldsPresent(formFields)) return;
    if (auto address = ReadDeviceAddress(formFields)) {
      flashUtil.StartFlash(address->deviceType, address->serialNumber);
    }
  }
}

// Joins a flash thread that has published its end, so that the next Update can start a new one.
void EndFinishedFlash(ZentrikFlashUtil& flashUtil) {
  // The state is read once. A thread that ends after this read is joined on a later request.
  int32_t state = flashUtil.flashState;
  // The thread is joined only when the state says it ended and a thread object exists. The reset
  // leaves no thread object for a later check.
  if ((state == kFlashDone || state == kFlashFailed) && flashUtil.flashThread) {
    flashUtil.flashThread->join();
    flashUtil.flashThread.reset();
  }
}

// The list is copied under devicesLock, so the rows are written without holding that lock.
std::vector<DeviceRecord> CopyDevices(const ZentrikFlashUtil& flashUtil) {
  std::lock_guard lock(flashUtil.devicesLock);
  return flashUtil.devices;
}

void WriteStatusLine(wpi::raw_ostream& os, int32_t pageState, int32_t progress) {
  if (pageState == kFlashRunning) {
    os << kProgressOpening;
    os.print("{}", progress);
    os << kProgressClosing;
  } else if (pageState == kFlashDone) {
    os << kFlashDoneLine;
  } else if (pageState == kFlashFailed) {
    os << kFlashFailedLine;
  }
}

// A firmware version below the latest is outdated; an equal or newer one counts as current, and
// the two cases use two different colours. A current device gets a blank cell. An outdated one
// gets the Update button while no flash is running, and no cell at all while one is running.
void WriteVersionCells(wpi::raw_ostream& os, const DeviceRecord& device, int32_t pageState) {
  bool outdated = device.firmwareVersion < device.latestVersion;
  std::string_view opening = outdated ? kOutdatedVersionOpening : kCurrentVersionOpening;
  os << opening;
  WriteVersion(os, device.firmwareVersion);
  os << kVersionClosing << opening;
  WriteVersion(os, device.latestVersion);
  os << kVersionClosing;
  if (!outdated) {
    os << kNoUpdateCell;
  } else if (pageState != kFlashRunning) {
    os << kUpdateCell;
  }
}

void WriteDeviceRow(wpi::raw_ostream& os, const DeviceRecord& device, int32_t pageState) {
  os << kRowOpening << DeviceName(device.deviceType) << kAfterName;
  WriteDecimal(os, device.serialNumber);
  os << kAfterSerial;
  WriteDecimal(os, device.deviceNumber);
  // Only an Ampora row carries the Live Data button; every other row gets an empty cell in its
  // place.
  os << kAfterNumberBox << (device.deviceType == kTypeAmpora ? kLiveDataCell : kEmptyCell);
  WriteVersionCells(os, device, pageState);
  os << kSrcAddrOpening;
  WriteDecimal(os, device.deviceNumber);
  os << kDevIdOpening;
  WriteDecimal(os, device.deviceType);
  os << kSerialOpening;
  WriteDecimal(os, device.serialNumber);
  os << kRowClosing;
}

}  // namespace

void WriteDevicePage(FormFields& formFields, ZentrikFlashUtil& flashUtil, wpi::raw_ostream& os) {
  // The action runs before the state and device list are read, so the page reflects what the
  // action did by then.
  PerformFormAction(formFields, flashUtil);
  EndFinishedFlash(flashUtil);
  // pageState is read once and passed everywhere, so the status line and every row's Update button
  // agree even if the flash thread changes state while the page is written.
  int32_t pageState = flashUtil.flashState;
  std::vector<DeviceRecord> devices = CopyDevices(flashUtil);

  os << kPageHead;
  // Progress is asked for only while a flash runs. Otherwise 0 is passed, which WriteStatusLine
  // does not use.
  WriteStatusLine(os, pageState, pageState == kFlashRunning ? flashUtil.GetFlashProgress() : 0);
  os << kTableHead;
  for (const DeviceRecord& device : devices) WriteDeviceRow(os, device, pageState);
  os << kPageClosing;
}

}  // namespace ztk
