#include "AmporaImpl.h"

#include <chrono>

namespace ztk {

int64_t SteadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AmporaImpl::Execute() {}
void AmporaImpl::PollSlowFrames() {}
void AmporaImpl::RefreshIdentity() {}
void AmporaImpl::SendSelectFrame() {}
std::string AmporaImpl::GetStateJson() {
  return {};
}
std::string AmporaImpl::GetStateName() const {
  return {};
}
void AmporaImpl::SetNickname(std::string_view) {}
void AmporaImpl::SetManufacturer(uint8_t) {}
void AmporaImpl::SetCalibration(uint32_t, uint32_t) {}
void AmporaImpl::SetBatteryInfo(double, uint32_t, uint16_t) {}
void AmporaImpl::ResetMonitor() {}
void AmporaImpl::SetDisplayInverted(uint8_t) {}

}  // namespace ztk
