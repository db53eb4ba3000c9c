#include <gtest/gtest.h>

#include <vector>

#include "wpi/Signal.h"

namespace {

TEST(Signal, CallsSlotsInOrderAndHonoursDisconnectDuringEmission) {
  wpi::sig::Signal<int> signal;
  std::vector<int> calls;
  wpi::sig::Connection second;
  signal.connect([&](int v) {
    calls.push_back(v);
    second.disconnect();
    signal.connect([&](int w) { calls.push_back(100 + w); });
  });
  second = signal.connect([&](int v) { calls.push_back(10 + v); });
  signal(1);
  signal(2);
  // The second slot was cut before its turn; slots added during an emission wait for the next.
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 102}));
  EXPECT_FALSE(second.connected());
}

TEST(Signal, SlotMayClearItsOwnSignal) {
  wpi::sig::Signal<> signal;
  int calls = 0;
  signal.connect([&] {
    signal.disconnect_all();
    ++calls;
  });
  signal.connect([&] { ++calls; });
  signal();
  signal();
  EXPECT_EQ(calls, 1);
}

}  // namespace
