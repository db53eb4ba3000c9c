// Esc on Windows: the system's asynchronous key state, which sees the key wherever the keyboard
// focus is (the console window, the browser showing the device page, any other window).
#include <windows.h>

#include "EscKey.h"

namespace platform {

bool EscKeyPressed() {
  // Down now, or pressed since the previous query: any non-zero answer counts.
  return GetAsyncKeyState(VK_ESCAPE) != 0;
}

}  // namespace platform
