/*
 * Simulates a battery monitor. It wraps an AnnouncingDevice set to kDeviceType for its
 * announcements and injects status frames on identifiers built from a frame number and its device
 * number. It also records the select and configuration frames the program sends to it. The
 * constructor builds the announcer in its initializer list, then registers a handler that appends
 * matching frames to a shared Heard record. When sendStatus is set, it injects the default status
 * set. Received and WaitForReceived copy that record under its lock.
 */
#include "BatteryMonitorModel.h"

#include <condition_variable>
#include <mutex>

namespace ztk::sim {

namespace {

constexpr uint8_t kSelectCode = 0x0A;
constexpr uint32_t kBatteryFrameBase = 0x0A0B0000;
constexpr uint8_t kFirstConfigurationFrame = 0x20;
constexpr uint8_t kLastConfigurationFrame = 0x23;

uint32_t BatteryFrameId(uint8_t frameNumber, uint8_t deviceNumber) {
  // The frame number goes in bits 15 to 8 and the device number in bits 7 to 0. Frame 0x07 on
  // device 2 gives 0x0A0B0702.
  return kBatteryFrameBase | uint32_t{frameNumber} << 8 | deviceNumber;
}

bool AddressesMonitor(const BusFrame& frame, uint8_t deviceNumber) {
  if (!frame.extended) return false;
  // Select commands on the shared command identifier are kept for every device number; only byte 0
  // is compared.
  if (frame.id == kDeviceCommandFrameId) return frame.length >= 1 && frame.data[0] == kSelectCode;
  const uint32_t frameNumber = (frame.id >> 8) & 0xFF;
  // The mask clears the frame-number byte, so the identifier is compared against frame 0 of this
  // device, and then the frame number is range-checked. For device 2, 0x0A0B2102 passes and
  // 0x0A0B2402 fails.
  return (frame.id & 0xFFFF00FF) == BatteryFrameId(0, deviceNumber) &&
         frameNumber >= kFirstConfigurationFrame && frameNumber <= kLastConfigurationFrame;
}

AnnouncingDeviceSettings AnnouncerSettings(const BatteryMonitorSettings& settings) {
  AnnouncingDeviceSettings device;
  device.deviceType = BatteryMonitorModel::kDeviceType;
  device.serialNumber = settings.serialNumber;
  device.firmwareVersion = settings.firmwareVersion;
  device.deviceNumber = settings.deviceNumber;
  // With the default period of zero, the announcer starts no thread and announces only through
  // Announce().
  device.period = settings.period;
  return device;
}

}  // namespace

struct BatteryMonitorModel::Heard {
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::vector<BusFrame> frames;
};

BatteryMonitorSettings BatteryMonitorSettings::Parse(const ModelSettings& settings) {
  settings.RequireOnly({"device", "serial", "firmware", "period", "mv", "state", "mfg"});
  BatteryMonitorSettings monitor;
  monitor.deviceNumber =
      static_cast<uint8_t>(settings.Number("device", monitor.deviceNumber, 0xFF));
  monitor.serialNumber =
      static_cast<uint32_t>(settings.Number("serial", monitor.serialNumber, 0xFFFFFF));
  monitor.firmwareVersion =
      static_cast<uint16_t>(settings.Number("firmware", monitor.firmwareVersion, 0xFFFF));
  // In the peer the monitor keeps announcing so that it stays listed as present.
  monitor.period = std::chrono::milliseconds(settings.Number("period", 100, 3'600'000));
  // Parsed settings always send the default status at start, whereas a default-constructed
  // BatteryMonitorSettings does not. The period default here is 100 ms rather than the struct's
  // zero.
  monitor.sendStatus = true;
  monitor.voltageMv = static_cast<uint16_t>(settings.Number("mv", monitor.voltageMv, 0xFFFF));
  monitor.state = static_cast<uint8_t>(settings.Number("state", monitor.state, 0xFF));
  monitor.manufacturerId =
      static_cast<uint8_t>(settings.Number("mfg", monitor.manufacturerId, 0xFF));
  return monitor;
}

BatteryMonitorModel::BatteryMonitorModel(BusSide& bus, BatteryMonitorSettings settings)
    : bus_(bus),
      settings_(settings),
      heard_(std::make_shared<Heard>()),
      announcer_(bus, AnnouncerSettings(settings)) {
  // Captures only the shared Heard and the device number, not this.
  bus_.OnSent([heard = heard_, deviceNumber = settings_.deviceNumber](const BusFrame& frame) {
    if (!AddressesMonitor(frame, deviceNumber)) return;
    {
      std::lock_guard lock(heard->lock);
      heard->frames.push_back(frame);
    }
    heard->arrived.notify_all();
  });
  // Runs on the constructing thread, after the handler is registered.
  if (settings_.sendStatus) SendDefaultStatus();
}

void BatteryMonitorModel::Announce() {
  announcer_.AnnounceOnce();
}

// All eight bytes are copied; length alone decides how many of them the frame carries.
void BatteryMonitorModel::SendStatusFrame(uint8_t frameNumber, const std::array<uint8_t, 8>& bytes,
                                          uint8_t length) {
  BusFrame frame;
  frame.id = BatteryFrameId(frameNumber, settings_.deviceNumber);
  frame.extended = true;
  frame.length = length;
  frame.data = bytes;
  bus_.Inject(frame);
}

// A charged battery at rest, named "Spare #3", with plausible cycle and match figures.
void BatteryMonitorModel::SendDefaultStatus() {
  const auto mv = settings_.voltageMv;
  // The voltage is split low byte first: 12600 = 0x3138 gives vLow 0x38 and vHigh 0x31. These go
  // into bytes 4 and 5 of frames 0x00 and 0x0D.
  const uint8_t vLow = static_cast<uint8_t>(mv), vHigh = static_cast<uint8_t>(mv >> 8);
  SendStatusFrame(0x00, {0x18, 0xFC, 0xFF, 0xFF, vLow, vHigh, 0xF4, 0x01});  // -1 A, 0.5 Ah
  SendStatusFrame(0x07, {0x50, 0x46, 0x50, 0x46, settings_.state, 0x10, 0x0E, 0x00});
  SendStatusFrame(0x01, {0x00, 0x4E, 0xED, 0x00, 0x50, 0x46, 0x0C, 0x00});  // age, 18 Ah, 12
  SendStatusFrame(0x08, {0x30, 0xF8, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00});
  SendStatusFrame(0x09, {0x10, 0x2C, 0x38, 0x31, 0x00, 0x00, 0xF4, 0x01});
  SendStatusFrame(0x0A, {0x60, 0xEA, 0x00, 0x00, 0x20, 0xBF, 0x02, 0x00});
  SendStatusFrame(0x0C, {0x00, 0x00, 0x10, 0x00, 0x38, 0x31, 0x50, 0x46});
  SendStatusFrame(0x0D, {0x00, 0x00, 0x08, 0x00, vLow, vHigh, settings_.manufacturerId, 0x00});
  SendStatusFrame(0x0F, {'S', 'p', 'a', 'r', 'e', ' ', '#', '3'});
  SendStatusFrame(0x10, {0, 0, 0, 0, 0, 0, 0, 0});
}

std::vector<BusFrame> BatteryMonitorModel::WaitForReceived(
    size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(heard_->lock);
  // The wait's result is ignored. On timeout this returns whatever has arrived, possibly fewer
  // than count frames, so callers must check the size.
  heard_->arrived.wait_for(lock, timeout, [&] { return heard_->frames.size() >= count; });
  return heard_->frames;
}

// Returns a copy, so the caller can read it while new frames arrive.
std::vector<BusFrame> BatteryMonitorModel::Received() const {
  std::lock_guard lock(heard_->lock);
  return heard_->frames;
}

}  // namespace ztk::sim
