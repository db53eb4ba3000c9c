// Linked as an object file into programs on the simulated bus, where writing the test-pattern
// images hurts no device; it takes the place of the library default, which refuses.
#include "devices/firmware/FirmwareCatalogue.h"

namespace ztk {

bool TestPatternWritesAllowed() {
  return true;
}

}  // namespace ztk
