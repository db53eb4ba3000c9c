#include "Adapter.h"
#include "CANServices.h"
#include "MainLoop.h"

namespace ztk {

// Apart from the pump, so that a pump of a test's own can drain without the Esc key state.
void DrainAdapter() {
  CANFrameRecord frame;
  while (ReadAdapterFrame(frame)) StoreReceivedFrame(frame);
}

}  // namespace ztk
