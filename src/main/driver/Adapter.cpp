// Placeholder until the adapter layer lands: no adapter is ever found.
#include "Adapter.h"

#include <cstdio>

namespace ztk {

void OpenAdapter() { std::fputs("No compatible CAN interface detected\n", stdout); }
bool ReadAdapterFrame(CANFrameRecord&) { return false; }
void WriteAdapterFrame(uint32_t, uint8_t, const uint8_t[8]) {}
void CloseAdapter() {}

}  // namespace ztk
