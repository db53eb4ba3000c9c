// The floor of an idle run: a loop that does nothing but the main loop's 1 ms sleep per turn.
// The soak runs it beside the idle program, so the program's idle CPU reads against what this
// machine charges for the wake-ups alone.
#include <chrono>
#include <thread>

int main() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
