// Placeholder until the firmware update lands.
#include "ZentrikFlashUtil.h"

namespace ztk {

void ZentrikFlashUtil::StartFlash(uint32_t, uint32_t) {}
int32_t ZentrikFlashUtil::GetFlashProgress() const {
  return flashProgress;
}
int32_t ZentrikFlashUtil::WaitForResponse(uint8_t) {
  return 2;
}
void ZentrikFlashUtil::FlashDevice() {}

}  // namespace ztk
