// The default for every program: test patterns never go into a device. Kept alone in its own
// file so that the simulated-bus program and the tests can link an object file that defines
// TestPatternWritesAllowed() instead, and this archive member is then never pulled in.
#include "FirmwareCatalogue.h"

namespace ztk {

bool TestPatternWritesAllowed() {
  return false;
}

}  // namespace ztk
