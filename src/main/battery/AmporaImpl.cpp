/*
 * Polls a battery monitor's status frames off the CAN bus into AmporaImpl's public record fields,
 * and sends its configuration frames. Execute compares the injected clock with two stamps and,
 * when a group is due, hands each frame number to PollStatusFrame. PollStatusFrame reads the
 * newest frame and passes it to DecodeStatusFrame only when it is eight bytes long with an OK
 * status. The decoder turns little-endian integer fields into scaled values. Every configuration
 * command first refreshes the identity from the flash records and sends the select frame, then its
 * own frame under the same device number.
 */
#include "AmporaImpl.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "devices/DeviceCommandFrame.h"
#include "devices/ZentrikFlashUtil.h"
#include "driver/CANServices.h"

namespace ztk {

namespace {

// Period of the fast group, 10 ms in nanoseconds; the slow group uses one second.
constexpr int64_t kFastPollIntervalNs = 10'000'000;
constexpr int64_t kSlowPollIntervalNs = 1'000'000'000;
// ReadStatusFrame drops reads of any other length.
constexpr uint8_t kStatusFrameLength = 8;

// Status frame numbers.
constexpr uint8_t kFrameCurrentVoltage = 0x00;
constexpr uint8_t kFrameAgeCapacity = 0x01;
constexpr uint8_t kFrameMatchCurrent = 0x02;
constexpr uint8_t kFrameMatchVoltage = 0x03;
constexpr uint8_t kFrameMatchTimes = 0x05;
constexpr uint8_t kFrameRmsCurrent = 0x06;
constexpr uint8_t kFrameCharge = 0x07;
constexpr uint8_t kFrameCycleCurrent = 0x08;
constexpr uint8_t kFrameCycleVoltage = 0x09;
constexpr uint8_t kFrameCycleTimes = 0x0A;
constexpr uint8_t kFrameCalibration = 0x0B;
constexpr uint8_t kFrameCycleWh = 0x0C;
constexpr uint8_t kFrameMatchWh = 0x0D;
constexpr uint8_t kFrameMatchDod = 0x0E;
constexpr uint8_t kFrameNicknameHead = 0x0F;
constexpr uint8_t kFrameNicknameTail = 0x10;

// Configuration frame numbers and the fixed bytes of frame 0x21.
constexpr uint8_t kConfigNicknameHead = 0x20;
constexpr uint8_t kConfigSettings = 0x21;
constexpr uint8_t kConfigBatteryInfo = 0x22;
constexpr uint8_t kConfigCalibration = 0x23;
constexpr uint8_t kSettingUnchanged = 0xFF;
constexpr uint8_t kResetCode = 0x69;
constexpr uint8_t kLengthNicknameTail = 3;
constexpr uint8_t kLengthManufacturer = 4;
constexpr uint8_t kLengthReset = 5;
constexpr uint8_t kLengthDisplay = 6;

// The name's bytes: 11 characters and the terminating zero.
constexpr size_t kNicknameChars = 11;

// Little-endian readers over one frame's bytes.
uint32_t U16(const uint8_t* b) {
  // Least significant byte first, so bytes 0x34 0x12 give 0x1234.
  return uint32_t{b[0]} | uint32_t{b[1]} << 8;
}
uint32_t U24(const uint8_t* b) {
  return U16(b) | uint32_t{b[2]} << 16;
}
uint32_t U32(const uint8_t* b) {
  return U24(b) | uint32_t{b[3]} << 24;
}
// Reinterprets the low 16 bits as two's complement: bytes 0x18 0xFC give 0xFC18, which is -1000,
// and Thousandths turns that into -1.0.
int32_t I16(const uint8_t* b) {
  return static_cast<int16_t>(U16(b));
}
int32_t I32(const uint8_t* b) {
  return static_cast<int32_t>(U32(b));
}

// Frame fields are integers in thousandths, so 12345 becomes 12.345.
double Thousandths(double value) {
  return value / 1000.0;
}
double Hours(double seconds) {
  return seconds / 3600.0;
}
// Truncates, so 1999 ms gives 1 s.
uint32_t WholeSeconds(uint32_t milliseconds) {
  return milliseconds / 1000;
}
// Only the low 9 bits count, in units of 128 Ws.
double Wh9(const uint8_t* b) {
  // Example: bytes 0x03 0x02 read as 0x0203, the mask leaves 3, the shift gives 384, and dividing
  // by 3600 gives about 0.107.
  return Hours(static_cast<double>((U16(b) & 0x1FF) << 7));
}

void PutU16(uint8_t* b, uint32_t value) {
  b[0] = static_cast<uint8_t>(value);
  b[1] = static_cast<uint8_t>(value >> 8);
}
void PutU32(uint8_t* b, uint32_t value) {
  PutU16(b, value);
  PutU16(b + 2, value >> 16);
}

// capacity in Ah to mAh, truncated toward zero. A value outside the 32-bit range (or NaN) cannot
// be converted; it is clamped rather than left to undefined behaviour.
int32_t MilliampHours(double capacityAh) {
  // Example: 2.5 Ah gives 2500, and 1.0009 Ah truncates to 1000.
  const double mAh = std::trunc(capacityAh * 1000.0);
  if (std::isnan(mAh)) return 0;
  // The bounds are checked on the double before the cast, because casting an out-of-range double
  // to int32_t is undefined.
  if (mAh <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (mAh >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(mAh);
}

}  // namespace

int64_t SteadyClockNs() {
  // This is the default MonotonicClock; steady_clock never moves backward.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool AmporaImpl::ReadStatusFrame(uint8_t frameNumber, uint8_t (&data)[8]) const {
  // Example: frame 0x07 on device 3 has the id 0x0A0B0703.
  uint32_t id = BatteryFrameId(frameNumber, deviceNumber);
  uint8_t length = 0;
  uint32_t timestampMs = 0;
  // Preset values: unless the call stores an OK status and a length of 8, the check below rejects
  // the frame.
  int32_t status = kCanStatusNothingReceived;
  ReadLatestCANFrame(&id, 0, data, &length, &timestampMs, &status);
  return status == kCanStatusOk && length == kStatusFrameLength;
}

// Each case reads fixed byte offsets of one eight-byte frame into its record fields. Numbers with
// no case, such as 0x04, leave the record as it was.
void AmporaImpl::DecodeStatusFrame(uint8_t frameNumber, const uint8_t* d) {
  switch (frameNumber) {
    case kFrameCurrentVoltage:
      current = Thousandths(I32(d));
      voltage = Thousandths(U16(d + 4));
      dodAh = Thousandths(I16(d + 6));
      break;
    case kFrameCharge:
      socAh = Thousandths(I16(d));
      effectiveCapacity = Thousandths(I16(d + 2));
      batteryState = d[4];
      // A 24-bit count in bytes 5-7, divided by 3600.
      dodWh = Hours(U24(d + 5));
      break;
    case kFrameCycleCurrent:
      cycleMinI = Thousandths(I32(d));
      cycleMaxI = Thousandths(I32(d + 4));
      break;
    case kFrameCycleVoltage:
      cycleMinV = Thousandths(U16(d));
      cycleMaxV = Thousandths(U16(d + 2));
      cycleMinDodAh = Thousandths(I16(d + 4));
      cycleMaxDodAh = Thousandths(I16(d + 6));
      break;
    case kFrameCycleTimes:
      cycleChargeTime = WholeSeconds(U32(d));
      cycleDischargeTime = WholeSeconds(U32(d + 4));
      break;
    case kFrameAgeCapacity:
      batteryAge = U32(d);
      capacity = Thousandths(U16(d + 4));
      cycleCount = U16(d + 6);
      break;
    case kFrameMatchCurrent:
      matchMinI = Thousandths(I32(d));
      matchMaxI = Thousandths(I32(d + 4));
      break;
    case kFrameMatchVoltage:
      matchMinV = Thousandths(U16(d));
      matchMaxV = Thousandths(U16(d + 2));
      matchMinDodAh = Thousandths(I16(d + 4));
      matchMaxDodAh = Thousandths(I16(d + 6));
      break;
    case kFrameMatchTimes:
      matchChargeTime = WholeSeconds(U32(d));
      matchDischargeTime = WholeSeconds(U32(d + 4));
      break;
    case kFrameRmsCurrent:
      matchRmsI = Thousandths(U32(d));
      cycleRmsI = Thousandths(U32(d + 4));
      break;
    case kFrameCalibration:
      calCurrentOffset = U32(d);
      calCurrentGain = U32(d + 4);
      break;
    case kFrameCycleWh:
      cycleMinDodWh = Wh9(d);
      cycleMaxDodWh = Wh9(d + 2);
      cycleStartingV = Thousandths(U16(d + 4));
      ratedCapacity = Thousandths(U16(d + 6));
      break;
    case kFrameMatchWh:
      matchStartDodWh = Wh9(d);
      matchEndDodWh = Wh9(d + 2);
      matchStartingV = Thousandths(U16(d + 4));
      manufacturerId = d[6];
      break;
    case kFrameMatchDod:
      matchStartDodAh = Thousandths(U16(d));
      matchEndDodAh = Thousandths(U16(d + 2));
      matchActiveTime = WholeSeconds(U32(d + 4));
      break;
    case kFrameNicknameHead:
      // The name arrives in two frames: bytes 0-7 here, and bytes 8-10 in frame 0x10, which also
      // writes the terminator at index 11.
      std::memcpy(nickname, d, 8);
      break;
    case kFrameNicknameTail:
      std::memcpy(nickname + 8, d, 3);
      nickname[11] = 0;
      break;
    default:
      break;
  }
}

void AmporaImpl::PollStatusFrame(uint8_t frameNumber) {
  // Zeroed, and decoded only when ReadStatusFrame accepts the read, so a rejected read changes no
  // record field.
  uint8_t data[8] = {};
  if (ReadStatusFrame(frameNumber, data)) DecodeStatusFrame(frameNumber, data);
}

void AmporaImpl::Execute() {
  const int64_t now = clock_();
  // Compares the difference between stamps, so each group runs at most once per interval however
  // often Execute is called. With both stamps at zero, the first call polls once the clock reads
  // at least the interval.
  if (now - lastFastPollNs >= kFastPollIntervalNs) {
    // The stamp is this call's time, not the old stamp plus the interval, so a late call pushes
    // the next poll back instead of causing a burst.
    lastFastPollNs = now;
    PollStatusFrame(kFrameCurrentVoltage);
    PollStatusFrame(kFrameCharge);
  }
  if (now - lastSlowPollNs >= kSlowPollIntervalNs) {
    lastSlowPollNs = now;
    PollSlowFrames();
  }
}

void AmporaImpl::PollSlowFrames() {
  // Fourteen frames, read one after another in this order within a single Execute.
  static constexpr uint8_t kSlowGroup[] = {
      kFrameCycleCurrent, kFrameCycleVoltage, kFrameCycleTimes, kFrameAgeCapacity,
      kFrameMatchCurrent, kFrameMatchVoltage, kFrameMatchTimes, kFrameRmsCurrent,
      kFrameCalibration,  kFrameCycleWh,      kFrameMatchWh,    kFrameMatchDod,
      kFrameNicknameHead, kFrameNicknameTail,
  };
  for (uint8_t frameNumber : kSlowGroup) PollStatusFrame(frameNumber);
}

void AmporaImpl::RefreshIdentity() {
  // The record is looked up by the low byte of deviceNumber. With no record, the previous copies
  // stay, such as the default device type 0x130.
  const auto record = flashUtil_.FindBatteryMonitor(static_cast<uint8_t>(deviceNumber));
  if (!record) return;
  deviceType = record->deviceType;
  firmwareVersion = record->firmwareVersion;
  serialNumber = record->serialNumber;
}

void AmporaImpl::SendSelectFrame() {
  // Addressed by the current atomic serial number and device type, so RefreshIdentity must run
  // first for them to be up to date.
  SendDeviceCommand(DeviceCommandFrame::Addressed(DeviceCommand::kSelect, serialNumber.load(),
                                                  deviceType.load()));
}

void AmporaImpl::SendConfigurationFrame(uint8_t frameNumber, const uint8_t* data,
                                        uint8_t length) const {
  int32_t status = 0;
  // Uses the same id layout as the status frames: frame number in bits 8-15, device number in the
  // low bits.
  SendCANFrame(BatteryFrameId(frameNumber, deviceNumber), data, length, 0, &status);
}

void AmporaImpl::SendSetting(uint8_t value, uint8_t length) {
  RefreshIdentity();
  SendSelectFrame();
  // Every byte starts as 0xFF, which leaves that setting unchanged.
  uint8_t settings[kLengthDisplay] = {kSettingUnchanged, kSettingUnchanged, kSettingUnchanged,
                                      kSettingUnchanged, kSettingUnchanged, kSettingUnchanged};
  // Only the last byte sent carries the value, and the frame is cut at length, so length must be 1
  // to 6. Example: SetManufacturer(2) sends FF FF FF 02, and ResetMonitor sends FF FF FF FF 69.
  settings[length - 1] = value;
  SendConfigurationFrame(kConfigSettings, settings, length);
}

void AmporaImpl::SetNickname(std::string_view name) {
  RefreshIdentity();
  SendSelectFrame();
  // Bytes behind the new terminating zero keep what they held and travel with the frames.
  const size_t k = name.size() < kNicknameChars ? name.size() : kNicknameChars;
  if (k > 0) std::memcpy(nickname, name.data(), k);
  // With k at 11, the terminator lands at index 11, the last byte of the 12-byte array.
  nickname[k] = 0;
  uint8_t bytes[kNicknameChars];
  // Eleven bytes go out, eight in the head frame and three after it, so an 11-character name
  // carries no terminator in the frames.
  std::memcpy(bytes, nickname, kNicknameChars);
  SendConfigurationFrame(kConfigNicknameHead, bytes, 8);
  SendConfigurationFrame(kConfigSettings, bytes + 8, kLengthNicknameTail);
}

void AmporaImpl::SetManufacturer(uint8_t code) {
  SendSetting(code, kLengthManufacturer);
}

void AmporaImpl::ResetMonitor() {
  SendSetting(kResetCode, kLengthReset);
}

void AmporaImpl::SetDisplayInverted(uint8_t inverted) {
  // Any nonzero input is sent as 1.
  SendSetting(inverted != 0 ? 1 : 0, kLengthDisplay);
}

void AmporaImpl::SetCalibration(uint32_t offset, uint32_t gain) {
  RefreshIdentity();
  SendSelectFrame();
  uint8_t bytes[8];
  // Offset in bytes 0-3 and gain in bytes 4-7, least significant byte first, the same layout that
  // frame 0x0B is decoded from.
  PutU32(bytes, offset);
  PutU32(bytes + 4, gain);
  SendConfigurationFrame(kConfigCalibration, bytes, 8);
}

void AmporaImpl::SetBatteryInfo(double capacityAh, uint32_t ageSeconds, uint16_t cycles) {
  RefreshIdentity();
  SendSelectFrame();
  uint8_t bytes[8];
  PutU32(bytes, ageSeconds);
  // Only the low 16 bits of the clamped mAh value fit bytes 4-5; the age fills bytes 0-3 and the
  // cycle count bytes 6-7.
  PutU16(bytes + 4, static_cast<uint32_t>(MilliampHours(capacityAh)));
  PutU16(bytes + 6, cycles);
  SendConfigurationFrame(kConfigBatteryInfo, bytes, 8);
}

}  // namespace ztk
