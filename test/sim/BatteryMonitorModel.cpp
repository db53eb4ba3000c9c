#include "BatteryMonitorModel.h"

namespace ztk::sim {

namespace {

constexpr uint32_t kAnnouncementBase = 0x1F0B0100;
constexpr uint32_t kDeviceCommandId = 0x1F0B03FF;
constexpr uint8_t kSelectCode = 0x0A;
constexpr uint32_t kBatteryFrameBase = 0x0A0B0000;
constexpr uint8_t kFirstConfigurationFrame = 0x20;
constexpr uint8_t kLastConfigurationFrame = 0x23;

}  // namespace

BatteryMonitorModel::BatteryMonitorModel(BusSide& bus, uint8_t deviceNumber, uint32_t serialNumber,
                                         uint16_t firmwareVersion)
    : bus_(bus),
      deviceNumber_(deviceNumber),
      serialNumber_(serialNumber),
      firmwareVersion_(firmwareVersion) {
  bus_.OnSent([this](const BusFrame& frame) { OnProgramFrame(frame); });
}

void BatteryMonitorModel::Announce() {
  BusFrame frame;
  frame.id = kAnnouncementBase | deviceNumber_;
  frame.length = 8;
  frame.data = {0,
                static_cast<uint8_t>(serialNumber_),
                static_cast<uint8_t>(serialNumber_ >> 8),
                static_cast<uint8_t>(serialNumber_ >> 16),
                static_cast<uint8_t>(kDeviceType),
                static_cast<uint8_t>(kDeviceType >> 8),
                static_cast<uint8_t>(firmwareVersion_),
                static_cast<uint8_t>(firmwareVersion_ >> 8)};
  bus_.Inject(frame);
}

void BatteryMonitorModel::SendStatusFrame(uint8_t frameNumber, const std::array<uint8_t, 8>& bytes,
                                          uint8_t length) {
  BusFrame frame;
  frame.id = kBatteryFrameBase | uint32_t{frameNumber} << 8 | deviceNumber_;
  frame.length = length;
  frame.data = bytes;
  bus_.Inject(frame);
}

void BatteryMonitorModel::OnProgramFrame(const BusFrame& frame) {
  const bool select =
      frame.id == kDeviceCommandId && frame.length >= 1 && frame.data[0] == kSelectCode;
  const uint32_t frameNumber = (frame.id >> 8) & 0xFF;
  const bool configuration = (frame.id & 0xFFFF00FF) == (kBatteryFrameBase | deviceNumber_) &&
                             frameNumber >= kFirstConfigurationFrame &&
                             frameNumber <= kLastConfigurationFrame;
  if (!select && !configuration) return;
  {
    std::lock_guard lock(receivedLock_);
    received_.push_back(frame);
  }
  receivedChanged_.notify_all();
}

std::vector<BusFrame> BatteryMonitorModel::WaitForReceived(size_t count,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(receivedLock_);
  receivedChanged_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  return received_;
}

std::vector<BusFrame> BatteryMonitorModel::Received() const {
  std::lock_guard lock(receivedLock_);
  return received_;
}

}  // namespace ztk::sim
