/*
 * Builds the exact device page text that the page tests expect: the fixed head, a status line, the
 * table head, one row per ExpectedRow and the closing tags, with no newlines anywhere. A test
 * states names, numbers and version texts directly, and these helpers supply all the markup around
 * them.
 */
#pragma once
// The device page as its layout tables give it, composed independently of the program's code:
// each piece is its text with its count of leading spaces, joined with nothing between.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace ztk::test {

struct ExpectedRow {
  std::string name;
  uint32_t serialNumber;
  uint32_t deviceNumber;
  uint32_t deviceType;
  std::string firmwareText;
  std::string latestText;
  // kCurrent gives green version cells and a blank last cell. Both outdated kinds give red cells,
  // but only kOutdatedWithButton adds the Update cell; kOutdatedNoButton leaves the row without a
  // last cell.
  enum class Versions { kCurrent, kOutdatedWithButton, kOutdatedNoButton } versions;
  bool liveData;
};

inline std::string Pieces(const std::vector<std::pair<size_t, std::string>>& pieces) {
  std::string text;
  // For example, {3, "</div>"} adds "   </div>".
  for (const auto& [spaces, piece] : pieces) text += std::string(spaces, ' ') + piece;
  return text;
}

inline std::string ExpectedHead() {
  return Pieces({
      {0,
       "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>ZTK "
       "Devices</title>"},
      {0, "<link rel=\"stylesheet\" href=\"style.css\">"},
      {0, "<link rel=\"shortcut icon\" href=\"favicon.png\">"},
      {0, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"},
      {0, "<meta http-equiv=\"refresh\" content=\"2\">"},
      {0, "</head><body>"},
      {0, "<div class=\"document\">"},
      {3, "<div class=\"header\">"},
      {6, "<image src=\"logo_white.svg\" width=\"225\" height=\"77\" style=\"float:left;\">"},
      {9, "<h1>Device Programming</h1>"},
      {9, "<p>All CAN sensors/actuators</p>"},
      {3, "</div>"},
      {3, "<div class=\"content\">"},
      {6,
       "<p>All Zentrik CAN devices (motor controllers, time-of-flight sensors, battery monitors, "
       "etc) may be"},
      {9, "managed"},
      {9,
       "through this page. Each device must be assigned an identifier which is used when "
       "connecting to the device"},
      {9,
       "through the Robot application. Devices of different types (ie. a motor controller or a "
       "TOF sensor) may"},
      {9, "share the same ID, but each device of the same type must have a unique ID.</p>"},
      {6,
       "<p>Use the 'Identify' button to flash the LEDs of a particular device for several "
       "seconds. This is helpful"},
      {9,
       "to be sure the correct ID is assigned to the right device. Identifiers are stored in "
       "non-volatile memory"},
      {9, "and are preserved, even after the battery is disconnected.</p>"},
      {6,
       "<p>Firmware may also be updated for each device through this page by pressing the "
       "'Update' button. If the"},
      {9, "'Update' button is hidden the firmware is already up to date.</p>"},
  });
}

// Nine header cells, matching the nine cells of a row that has its last cell.
inline std::string ExpectedTableHead() {
  return Pieces({
      {0, "<div class=\"param-group\">"},
      {9, "<h2>Detected Devices</h2>"},
      {9, "<table>"},
      {12, "<tr>"},
      {15, "<th>Device Name</th>"},
      {15, "<th>Serial<br />Number</th>"},
      {15, "<th>ID</th>"},
      {15, "<th></th>"},
      {15, "<th></th>"},
      {15, "<th></th>"},
      {15, "<th>Firmware<br />Version</th>"},
      {15, "<th>Latest<br />Version</th>"},
      {15, "<th>&nbsp;</th>"},
      {12, "</tr>"},
  });
}

inline std::string ExpectedRowText(const ExpectedRow& row) {
  const bool outdated = row.versions != ExpectedRow::Versions::kCurrent;
  const std::string font = outdated ? "<td class=\"fw-old\"><font color=\"#C63527\">"
                                    : "<td class=\"fw-old\"><font color=\"#257226\">";
  std::string text = "<tr><form method = \"post\"><td class=\"device-name\">" + row.name +
                     "</td><td>" + std::to_string(row.serialNumber) + "</td>" +
                     "<td class=\"button\"><input type=\"text\" name=\"newid\" "
                     "style=\"width:2em;\" value=\"" +
                     std::to_string(row.deviceNumber) + "\"></td>" +
                     "<td class=\"button\"><input type=\"submit\" name=\"action\" value=\"Change "
                     "ID\"></td>" +
                     "<td class=\"button\"><input type=\"submit\" name=\"action\" "
                     "value=\"Identify\"></td>";
  // Rows without live data still get an empty cell, keeping the cell count the same.
  text += row.liveData ? "<td><input type=\"submit\" name=\"action\" value=\"Live Data\" "
                         "class=\"live-data\"></td>"
                       : "<td></td>";
  text += font + row.firmwareText + "</font></td>" + font + row.latestText + "</font></td>";
  if (row.versions == ExpectedRow::Versions::kCurrent) text += "<td>&nbsp;</td>";
  if (row.versions == ExpectedRow::Versions::kOutdatedWithButton) {
    text += "<td class=\"button\"><input type=\"submit\" name=\"action\" value=\"Update\"></td>";
  }
  // These hidden fields are what a post from this row sends back: srcaddr is the device number,
  // devid the type in decimal (0x130 is 304) and serial the serial number. That is why the action
  // tests post devid 304.
  text += "<input type=\"hidden\" name=\"srcaddr\" value=\"" + std::to_string(row.deviceNumber) +
          "\">" + "<input type=\"hidden\" name=\"devid\" value=\"" +
          std::to_string(row.deviceType) + "\">" +
          "<input type=\"hidden\" name=\"serial\" value=\"" + std::to_string(row.serialNumber) +
          "\">" + "</form></tr>";
  return text;
}

inline std::string ExpectedPage(const std::string& statusLine,
                                const std::vector<ExpectedRow>& rows) {
  // An empty status line stands for a flash state that shows no message.
  std::string page = ExpectedHead() + statusLine + ExpectedTableHead();
  for (const ExpectedRow& row : rows) page += ExpectedRowText(row);
  // The three closing divs end param-group, content and document, in that order.
  return page + "</table>" + "</div></div></div></body></html>";
}

// The line for flash state 1; for example, 37 gives "Reprogramming Controller, 37% complete"
// inside the error div.
inline std::string ProgressLine(int percent) {
  return fmt::format("<div class=\"error\">Reprogramming Controller, {}% complete</div>", percent);
}
// Shown for flash state 2, while kFailedLine is shown for state 3; both are compared character for
// character.
inline const std::string kDoneLine =
    "<div class=\"error\">Sucessfully reprogrammed controller</div>";
inline const std::string kFailedLine =
    "<div class=\"error\">An error occured during reprogramming.  Press the 'Update' button again "
    "to retry</div>";

}  // namespace ztk::test
