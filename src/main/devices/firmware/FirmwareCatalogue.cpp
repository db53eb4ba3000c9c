/*
 * Reads the build-generated catalogue tables: a device type finds its image through the route
 * table, and the test-pattern flag passes through unchanged.
 */
#include "FirmwareCatalogue.h"

#include "FirmwareCatalogueData.h"

namespace ztk {

std::span<const FirmwareImage> FirmwareCatalogueEntries() {
  return {firmwareCatalogue, firmwareCatalogueSize};
}

const FirmwareImage* FindFirmwareImage(uint32_t deviceType) {
  for (const FirmwareTypeRoute& route : std::span(firmwareTypeRoutes, firmwareTypeRouteCount)) {
    // The first route whose type matches decides the entry.
    if (route.deviceType == deviceType) return &firmwareCatalogue[route.entry];
  }
  return nullptr;
}

bool FirmwareImagesAreTestPatterns() {
  return firmwareImagesAreTestPatterns;
}

}  // namespace ztk
