// The battery state record: event members, the data object "ampora_data" and its hash.
#include <fmt/format.h>

#include <iterator>
#include <string_view>

#include "AmporaImpl.h"
#include "StateHash.h"

namespace ztk {

namespace {

constexpr std::string_view kEventName = "Zentrik Regional";
constexpr uint16_t kMatchNumber = 42;
constexpr int32_t kTeamNumber = 1234;
constexpr size_t kDataObjectReserve = 1200;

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

// Appends member lines: "key":value, then a comma unless last, then a line feed.
class MemberWriter {
 public:
  explicit MemberWriter(std::string& out) : out_(out) {}

  template <typename T>
  void Value(std::string_view key, const T& value, bool last = false) {
    fmt::format_to(std::back_inserter(out_), "\"{}\":{:}", key, value);
    End(last);
  }

  void Text(std::string_view key, std::string_view text) {
    fmt::format_to(std::back_inserter(out_), "\"{}\":\"{}\"", key, text);
    End(false);
  }

  // The device's own name: quotation mark, reverse solidus and control bytes are escaped so that
  // they cannot break the record; every other byte goes out as the device sent it.
  void EscapedText(std::string_view key, std::string_view text) {
    fmt::format_to(std::back_inserter(out_), "\"{}\":\"", key);
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (byte < 0x20) {
        fmt::format_to(std::back_inserter(out_), "\\u{:04x}", byte);
      } else {
        out_ += c;
      }
    }
    out_ += '"';
    End(false);
  }

 private:
  void End(bool last) {
    if (!last) out_ += ',';
    out_ += '\n';
  }

  std::string& out_;
};

}  // namespace

std::string AmporaImpl::GetStateName() const {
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
  std::string data;
  data.reserve(kDataObjectReserve);
  data += "{\n";
  MemberWriter member(data);

  nickname[sizeof nickname - 1] = 0;
  member.EscapedText("nickname", std::string_view(nickname));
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
  member.Value("match_end_dod_wh", matchEndDodWh, /*last=*/true);
  data += '}';

  const std::string hash =
      FormatHex32(ComputeXxh32(data.data(), static_cast<uint32_t>(data.size())));

  std::string record;
  record.reserve(data.size() + 128);
  record += '{';
  MemberWriter event(record);
  event.Text("event_name", kEventName);
  event.Value("match_number", kMatchNumber);
  event.Value("team_number", kTeamNumber);
  record += "\"ampora_data\":";
  record += data;
  record += ",\"hash\":\"";
  record += hash;
  record += "\"}";
  return record;
}

}  // namespace ztk
