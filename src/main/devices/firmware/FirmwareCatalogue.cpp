// Placeholder until the embedded catalogue lands: no image for any type.
#include "FirmwareCatalogue.h"

namespace ztk {

std::span<const FirmwareImage> FirmwareCatalogueEntries() { return {}; }
const FirmwareImage* FindFirmwareImage(uint32_t) { return nullptr; }
bool FirmwareImagesAreTestPatterns() { return true; }

}  // namespace ztk
