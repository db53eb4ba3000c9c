#pragma once

namespace ztk {

// The main thread's part of the run: banner, adapter, receive pump until Esc, close, "Exiting".
// Returns the process exit code.
int RunMainLoop();

// One drain: reads the adapter until it reports nothing waiting and stores every frame.
void DrainAdapter();

}  // namespace ztk
