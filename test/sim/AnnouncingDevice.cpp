/*
 * Simulates a device that announces itself on the bus and collects the device commands addressed
 * to it by serial number and type. The constructor registers a bus handler that filters sent
 * frames through AddressesDevice and appends matches to a shared Heard record. When the period is
 * positive, it then starts a thread running Announce. Announce injects a frame, then waits one
 * period on stopRequested_, so StopAnnouncing can wake it early; StopAnnouncing sets stopping_
 * under stopLock_ and joins. ReceivedCommands and WaitForCommand read Heard under its lock and are
 * woken by the handler's notify.
 */
#include "AnnouncingDevice.h"

namespace ztk::sim {

namespace {

constexpr uint8_t kAnnouncementLength = 8;
constexpr uint8_t kAddressedCommandLength = 6;  // code, serial (3), type (2)

bool AddressesDevice(const BusFrame& frame, const AnnouncingDeviceSettings& device) {
  // Frames shorter than six bytes are rejected before data[5] is read. Byte 0, the command code,
  // is not checked here.
  if (!frame.extended || frame.id != kDeviceCommandFrameId ||
      frame.length < kAddressedCommandLength)
    return false;
  // Widens each byte to uint32_t before shifting, so the combined value is built unsigned.
  auto byte = [&](size_t at) { return static_cast<uint32_t>(frame.data[at]); };
  // Little-endian 24 bits: bytes 0x39, 0x30, 0x00 give 0x3039 = 12345.
  uint32_t serial = byte(1) | byte(2) << 8 | byte(3) << 16;
  uint32_t type = byte(4) | byte(5) << 8;
  return serial == device.serialNumber && type == device.deviceType;
}

}  // namespace

struct AnnouncingDevice::Heard {
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  std::vector<BusFrame> commands;
};

// Unknown keys are rejected before any value is read, and each absent key keeps the field's
// default. The period is capped at 3,600,000 ms, one hour.
AnnouncingDeviceSettings AnnouncingDeviceSettings::Parse(const ModelSettings& settings) {
  settings.RequireOnly({"type", "serial", "firmware", "device", "period"});
  AnnouncingDeviceSettings device;
  device.deviceType = static_cast<uint16_t>(settings.Number("type", device.deviceType, 0xFFFF));
  device.serialNumber =
      static_cast<uint32_t>(settings.Number("serial", device.serialNumber, 0xFFFFFF));
  device.firmwareVersion =
      static_cast<uint16_t>(settings.Number("firmware", device.firmwareVersion, 0xFFFF));
  device.deviceNumber = static_cast<uint8_t>(settings.Number("device", device.deviceNumber, 0xFF));
  device.period = std::chrono::milliseconds(
      settings.Number("period", static_cast<uint64_t>(device.period.count()), 3'600'000));
  return device;
}

BusFrame AnnouncementFrame(const AnnouncingDeviceSettings& settings) {
  BusFrame frame;
  // The base identifier's low byte is zero, so device number 5 gives 0x1F0B0105.
  frame.id = kAnnouncementBaseId | settings.deviceNumber;
  frame.extended = true;
  frame.length = kAnnouncementLength;
  // Serial, type and firmware are written low byte first into bytes 1 to 7. This is the same order
  // in which AddressesDevice reads serial and type from a command.
  frame.data = {0,
                static_cast<uint8_t>(settings.serialNumber),
                static_cast<uint8_t>(settings.serialNumber >> 8),
                static_cast<uint8_t>(settings.serialNumber >> 16),
                static_cast<uint8_t>(settings.deviceType),
                static_cast<uint8_t>(settings.deviceType >> 8),
                static_cast<uint8_t>(settings.firmwareVersion),
                static_cast<uint8_t>(settings.firmwareVersion >> 8)};
  return frame;
}

AnnouncingDevice::AnnouncingDevice(BusSide& bus, AnnouncingDeviceSettings settings)
    : bus_(bus), settings_(settings), heard_(std::make_shared<Heard>()) {
  // The handler captures copies of the shared Heard pointer and the settings, never this, so it
  // stays valid if the bus keeps it after the device is gone.
  bus_.OnSent([heard = heard_, device = settings_](const BusFrame& frame) {
    if (!AddressesDevice(frame, device)) return;
    {
      std::lock_guard lock(heard->lock);
      heard->commands.push_back(frame);
    }
    // Notifies after the lock is released, so a woken waiter can take it at once.
    heard->arrived.notify_all();
  });
  // The thread starts last, once settings_ and the stop state are fully set, since Announce reads
  // both.
  if (settings_.period.count() > 0) announcer_ = std::thread([this] { Announce(); });
}

AnnouncingDevice::~AnnouncingDevice() {
  // Joins the announcer before the members it uses are destroyed.
  StopAnnouncing();
}

void AnnouncingDevice::AnnounceOnce() {
  bus_.Inject(AnnouncementFrame(settings_));
}

void AnnouncingDevice::StopAnnouncing() {
  {
    std::lock_guard lock(stopLock_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  // The guard covers a second call, such as an explicit stop followed by the destructor, and a
  // zero period, where no thread was started.
  if (announcer_.joinable()) announcer_.join();
}

void AnnouncingDevice::Announce() {
  std::unique_lock lock(stopLock_);
  while (!stopping_) {
    // The lock is released while injecting, so StopAnnouncing is not held up by the bus.
    lock.unlock();
    AnnounceOnce();
    lock.lock();
    // The predicate ends the wait as soon as stopping_ is set and absorbs spurious wakeups. A
    // timeout loops into the next announcement, so the first one goes out immediately.
    stopRequested_.wait_for(lock, settings_.period, [this] { return stopping_; });
  }
}

std::vector<BusFrame> AnnouncingDevice::ReceivedCommands() const {
  std::lock_guard lock(heard_->lock);
  return heard_->commands;
}

std::optional<BusFrame> AnnouncingDevice::WaitForCommand(size_t count,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(heard_->lock);
  // This is false only when fewer than count commands have arrived by the timeout. count is
  // 1-based, hence index count - 1.
  if (!heard_->arrived.wait_for(lock, timeout, [&] { return heard_->commands.size() >= count; }))
    return std::nullopt;
  return heard_->commands[count - 1];
}

}  // namespace ztk::sim
