// The battery state record: event members, the data object "ampora_data" and its hash.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <string_view>

#include "AmporaImpl.h"
#include "StateHash.h"

namespace ztk {

namespace {

// Fixed values written into the event members of every record.
constexpr std::string_view kEventName = "Zentrik Regional";
constexpr uint16_t kMatchNumber = 42;
constexpr int32_t kTeamNumber = 1234;

// Ids outside 0-5 give "Unknown"; the raw id also goes into the record as "batt_mfg_id".
std::string_view ManufacturerName(int32_t manufacturerId) {
  switch (manufacturerId) {
    case 0:
      return "Duracell";
    case 1:
      return "Energizer";
    case 2:
      return "Interstate";
    case 3:
      return "MightyMax";
    case 4:
      return "MK Powered";
    case 5:
      return "Power-Sonic";
    default:
      return "Unknown";
  }
}

// Appends member lines: "key":value, then a comma unless last, then a line feed. Everything goes
// into one fmt buffer with inline room, so a record costs no allocation beyond its result.
class MemberWriter {
 public:
  explicit MemberWriter(fmt::memory_buffer& out) : out_(out) {}

  template <typename T>
  void Value(std::string_view key, const T& value, bool last = false) {
    Key(key);
    // "{:}" gives fmt's default form: integers in decimal, and doubles in the shortest text that
    // reads back to the same value, such as 12.345.
    fmt::format_to(fmt::appender(out_), FMT_COMPILE("{:}"), value);
    End(last);
  }

  // Written without escaping; the callers shown pass only fixed names.
  void Text(std::string_view key, std::string_view text) {
    Key(key);
    Put('"');
    Put(text);
    Put('"');
    End(false);
  }

  // The device's own name: quotation mark, reverse solidus and control bytes are escaped so that
  // they cannot break the record; every other byte goes out as the device sent it.
  void EscapedText(std::string_view key, std::string_view text) {
    Key(key);
    Put('"');
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        Put('\\');
        Put(c);
      } else if (byte < 0x20) {
        fmt::format_to(fmt::appender(out_), "\\u{:04x}", byte);
      } else {
        Put(c);
      }
    }
    Put('"');
    End(false);
  }

  void Put(std::string_view text) { out_.append(text.data(), text.data() + text.size()); }
  void Put(char c) { out_.push_back(c); }

 private:
  void Key(std::string_view key) {
    Put('"');
    Put(key);
    Put("\":");
  }

  // Example: Value("voltage", 12.5) writes "voltage":12.5, then a comma and a line feed.
  void End(bool last) {
    if (!last) Put(',');
    Put('\n');
  }

  fmt::memory_buffer& out_;
};

}  // namespace

std::string AmporaImpl::GetStateName() const {
  // States 2 to 4 read as charging. Every value outside 2 to 6, including 0 and 1, reads as
  // discharging.
  switch (batteryState) {
    case 2:
    case 3:
    case 4:
      return "Charging";
    case 5:
      return "Idle";
    case 6:
      return "Open Circuit";
    default:
      return "Discharging";
  }
}

std::string AmporaImpl::GetStateJson() {
  fmt::memory_buffer data;
  MemberWriter member(data);
  member.Put("{\n");

  // Forces a terminator into the last byte, so the string_view stops inside the array even when
  // the frames left no zero.
  nickname[sizeof nickname - 1] = 0;
  member.EscapedText("nickname", std::string_view(nickname));
  // The identity is refreshed from flash before each identity member is read.
  RefreshIdentity();
  member.Value("ampora_serial", serialNumber.load());
  RefreshIdentity();
  member.Value("ampora_firmware", firmwareVersion.load());
  member.Value("batt_capacity", capacity);
  member.Value("batt_rated_capacity", ratedCapacity);
  member.Text("batt_mfg", ManufacturerName(manufacturerId));
  member.Value("batt_mfg_id", manufacturerId);
  member.Value("bat_age", batteryAge);
  member.Value("bat_num_cycles", cycleCount);
  member.Text("ampora_state", GetStateName());
  member.Value("cal_current_offset", calCurrentOffset);
  member.Value("cal_current_gain", calCurrentGain);
  member.Value("voltage", voltage);
  member.Value("current", current);
  member.Value("dod_ah", dodAh);
  member.Value("dod_wh", dodWh);
  member.Value("soc_ah", socAh);
  member.Value("effective_cap_ah", effectiveCapacity);
  member.Value("cycle_min_v", cycleMinV);
  member.Value("cycle_max_v", cycleMaxV);
  member.Value("cycle_min_i", cycleMinI);
  member.Value("cycle_max_i", cycleMaxI);
  member.Value("cycle_starting_v", cycleStartingV);
  member.Value("cycle_rms_i", cycleRmsI);
  member.Value("cycle_min_dod_ah", cycleMinDodAh);
  member.Value("cycle_min_dod_wh", cycleMinDodWh);
  member.Value("cycle_max_dod_ah", cycleMaxDodAh);
  member.Value("cycle_max_dod_wh", cycleMaxDodWh);
  member.Value("cycle_charge_time", cycleChargeTime);
  member.Value("cycle_discharge_time", cycleDischargeTime);
  member.Value("match_min_v", matchMinV);
  member.Value("match_max_v", matchMaxV);
  member.Value("match_min_i", matchMinI);
  member.Value("match_max_i", matchMaxI);
  member.Value("match_starting_v", matchStartingV);
  member.Value("match_rms_i", matchRmsI);
  member.Value("match_min_dod_ah", matchMinDodAh);
  member.Value("match_max_dod_ah", matchMaxDodAh);
  member.Value("match_charge_time", matchChargeTime);
  member.Value("match_discharge_time", matchDischargeTime);
  member.Value("match_active_time", matchActiveTime);
  member.Value("match_start_dod_ah", matchStartDodAh);
  member.Value("match_start_dod_wh", matchStartDodWh);
  member.Value("match_end_dod_ah", matchEndDodAh);
  // The last member gets no comma, so the closing brace follows its line feed and the object stays
  // valid JSON.
  member.Value("match_end_dod_wh", matchEndDodWh, /*last=*/true);
  member.Put('}');

  // The hash covers exactly the bytes of the data object, from its opening brace to its closing
  // brace. Those bytes go into the record unchanged below, so a receiver can hash the
  // "ampora_data" text as it arrives.
  const std::string hash =
      FormatHex32(ComputeXxh32(data.data(), static_cast<uint32_t>(data.size())));

  fmt::memory_buffer record;
  MemberWriter event(record);
  // The outer record holds the three event members as member lines, then "ampora_data", with
  // "hash" last.
  event.Put('{');
  event.Text("event_name", kEventName);
  event.Value("match_number", kMatchNumber);
  event.Value("team_number", kTeamNumber);
  // A raw put rather than Text, because the value is an object, not a quoted string.
  event.Put("\"ampora_data\":");
  event.Put(std::string_view(data.data(), data.size()));
  event.Put(",\"hash\":\"");
  event.Put(hash);
  event.Put("\"}");
  // Copies the local buffer into the returned string.
  return fmt::to_string(record);
}

}  // namespace ztk
