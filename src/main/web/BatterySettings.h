#pragma once

#include "FormFields.h"
#include "wpi/raw_ostream.h"

namespace ztk {

class AmporaImpl;

// The battery settings endpoint "/ampora.cgi": runs the one action named by "action" with its
// converted fields and writes one JSON record into os, {"success":true} or an error record with
// the message of the first field that failed. Every field is converted before the command is
// called, so a failed conversion sends nothing. No exception escapes.
void HandleBatterySettings(FormFields& formFields, AmporaImpl& batteryMonitor,
                           wpi::raw_ostream& os);

}  // namespace ztk
