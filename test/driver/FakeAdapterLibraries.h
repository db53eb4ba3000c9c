#pragma once
// A test-only stand-in for candle.dll and PCAN-Basic: it plays scripted results and records
// every call, so the adapter logic under test is the program's own code.

#include <deque>
#include <string>
#include <vector>

#include "CandleApi.h"
#include "PcanBasicApi.h"

namespace fake {

struct CandleScript {
  bool scanOk = false;
  bool lengthOk = true;
  uint8_t length = 0;
  bool getOk = true;
  bool openOk = true;  // device 0
  bool bitrateOk = true;
  bool startOk = true;
  std::deque<candle_frame_t> received;  // handed out by candle_frame_read, front first
};

struct PcanScript {
  PcanStatus initializeStatus = 0x1000;  // any non-zero status: no adapter
  struct Received {
    PcanMessage message;
    PcanTimestamp timestamp;
  };
  std::deque<Received> received;
};

struct Libraries {
  CandleScript candle;
  PcanScript pcan;
  // Every call, in order, with its arguments: "candle_dev_get 0", "pcan_initialize 0x51 ...".
  std::vector<std::string> calls;
  std::vector<candle_frame_t> candleSent;
  std::vector<PcanMessage> pcanSent;
};

// The one fake; tests reset it before each use.
Libraries& State();
void Reset();

// The handle the fake hands out for candle device i.
candle_handle DeviceHandle(uint8_t index);

// True when any recorded call starts with prefix.
bool Called(const std::string& prefix);

}  // namespace fake
