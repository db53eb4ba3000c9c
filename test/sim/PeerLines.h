#pragma once
// The text lines of ztk-sim-peer. Identifiers and data are upper-case hexadecimal.
//
// Standard output, one line per event, flushed after each:
//   listening ADDRESS       ready; ADDRESS is the value for ZTK_SIMBUS_CANDLE / ZTK_SIMBUS_PCAN
//   connected               the program has opened its adapter
//   sent ID LEN [DATA]      the program sent a frame: ID is 8 digits for an extended identifier,
//                           3 for a standard one; LEN decimal 0-8; DATA 2*LEN digits, absent
//                           when LEN is 0.        Example: "sent 1F0B03FF 6 0D3930000301"
//   closed                  the connection has ended (the program closed its adapter, or the
//                           peer hung up); the peer then exits 0
//
// Standard input, one command per line (a bad line is reported on standard error and skipped):
//   inject ID [DATA]        put a frame on the bus: ID of exactly 8 digits (at most 1FFFFFFF) is
//                           extended, ID of 1 to 3 digits (at most 7FF) is standard; DATA an even
//                           number of digits, at most 16, its length the frame's length
//   disconnect              hang up on the program, as an unplugged adapter would

#include <string>
#include <string_view>
#include <variant>

#include "SimulatedBus.h"

namespace ztk::sim {

std::string FormatSentLine(const BusFrame& frame);

struct InjectCommand {
  BusFrame frame;
};
struct DisconnectCommand {};
struct BadCommand {
  std::string reason;
};
using PeerCommand = std::variant<InjectCommand, DisconnectCommand, BadCommand>;

// One line of standard input, without its end of line; surrounding spaces are ignored.
PeerCommand ParsePeerCommand(std::string_view line);

}  // namespace ztk::sim
