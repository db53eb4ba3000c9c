#pragma once

#include "FormFields.h"
#include "wpi/raw_ostream.h"

namespace ztk {

class ZentrikFlashUtil;

// The device page of "/" and "/index.html": performs the form's action (Identify, Change ID,
// Update), joins a finished flash thread, then writes the whole page into os. A number field that
// does not parse performs no action; the page is written as usual.
void WriteDevicePage(FormFields& formFields, ZentrikFlashUtil& flashUtil, wpi::raw_ostream& os);

}  // namespace ztk
