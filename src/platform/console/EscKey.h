#pragma once

namespace platform {

// The asynchronous key state of Esc: true when Esc is down now or has been pressed since the
// previous query. Keyboard sources are set up at the first query and released at exit.
bool EscKeyPressed();

}  // namespace platform
