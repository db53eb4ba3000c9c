#pragma once

// The catalogue's constant data, generated at build time from the HEX folder (embed_firmware.py).

#include <cstddef>
#include <cstdint>

#include "devices/firmware/FirmwareCatalogue.h"

namespace ztk {

// Which catalogue entry serves one device type code.
struct FirmwareTypeRoute {
  uint32_t deviceType;
  uint32_t entry;  // index into firmwareCatalogue
};

extern const FirmwareImage firmwareCatalogue[];
extern const size_t firmwareCatalogueSize;
extern const FirmwareTypeRoute firmwareTypeRoutes[];
extern const size_t firmwareTypeRouteCount;
extern const bool firmwareImagesAreTestPatterns;

}  // namespace ztk
