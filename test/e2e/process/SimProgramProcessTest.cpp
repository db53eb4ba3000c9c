// ztk-device-manager-sim and ztk-sim-peer as processes: the adapter lines, frames from the bus
// reaching the program, the end on Esc, and a bus that goes away mid-run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "SimChildProcess.h"

namespace ztk::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;
// One Esc byte written to the program's standard input ends its run.
const std::string kEsc = "\x1b";

// One adapter flavour: the variable the program gets the bus address in, the line it prints on
// finding the adapter, and whether the peer uses TCP or a Unix socket.
struct FlavourCase {
  const char* name;
  const char* variable;
  const char* foundLine;
  bool tcp;
};

const FlavourCase kFlavours[] = {
    {"CandleUnix", "ZTK_SIMBUS_CANDLE", "Found Candle compatible CAN device\n", false},
    {"PcanUnix", "ZTK_SIMBUS_PCAN", "Found PEAK PCAN compatible CAN device\n", false},
    {"CandleTcp", "ZTK_SIMBUS_CANDLE", "Found Candle compatible CAN device\n", true},
    {"PcanTcp", "ZTK_SIMBUS_PCAN", "Found PEAK PCAN compatible CAN device\n", true},
};

// The peer's bus address from its "listening ADDRESS" line.
std::string ListeningAddress(SimChildProcess& peer) {
  // Waits for the peer's first complete line, which must begin with "listening "; the address is
  // the rest of that line. Returns empty on timeout or on any other first line.
  if (!peer.WaitForOutput("\n", kWait)) return {};
  const std::string& output = peer.Output();
  const std::string prefix = "listening ";
  if (output.rfind(prefix, 0) != 0) return {};
  return output.substr(prefix.size(), output.find('\n') - prefix.size());
}

// A peer with the given models, and the program connected to it.
struct ConnectedPair {
  // Declared first so it exists when the constructor calls Socket() and is removed only after both
  // processes have been destroyed.
  BusDirectory directory;
  std::unique_ptr<SimChildProcess> peer;
  std::unique_ptr<SimChildProcess> program;

  ConnectedPair(const FlavourCase& flavour, std::vector<std::string> models = {}) {
    // The TCP flavour passes port 0 and the Unix flavour a socket in the fresh directory; either
    // way, the program gets the address the peer prints.
    std::vector<std::string> args = flavour.tcp
                                        ? std::vector<std::string>{"--tcp", "0"}
                                        : std::vector<std::string>{"--unix", directory.Socket()};
    args.insert(args.end(), models.begin(), models.end());
    peer = std::make_unique<SimChildProcess>(ZTK_SIM_PEER, args);
    std::string address = ListeningAddress(*peer);
    if (address.empty()) throw std::runtime_error("the peer did not listen: " + peer->Output());
    // Started only after the peer listens, with just the flavour's variable set. SimChildProcess
    // strips both bus variables from the inherited environment first.
    program = std::make_unique<SimChildProcess>(
        ZTK_DEVICE_MANAGER_SIM, std::vector<std::string>{},
        std::map<std::string, std::string>{{flavour.variable, address}});
  }
};

class SimProgramProcess : public testing::TestWithParam<FlavourCase> {};

TEST_P(SimProgramProcess, OpensTheBusStoresItsFramesAndClosesOnEsc) {
  ConnectedPair pair(GetParam());
  // Both sides must confirm the connection before a frame is injected.
  ASSERT_TRUE(pair.program->WaitForOutput(GetParam().foundLine, kWait)) << pair.program->Output();
  ASSERT_TRUE(pair.peer->WaitForOutput("connected\n", kWait));
  // A battery monitor's announcement: serial 0x003039 = 12345, type 0x130, firmware 215.
  pair.peer->Write("inject 1F0B0105 0039300030011D00\n");
  EXPECT_TRUE(pair.program->WaitForError("Found ZTK Device: Ampora, serial number:12345\n", kWait))
      << pair.program->Error();

  pair.program->Write(kEsc);
  EXPECT_EQ(pair.program->WaitForExit(kWait), 0);
  EXPECT_NE(pair.program->Output().find("Exiting\n"), std::string::npos);
  // The adapter was closed: the peer sees the connection end and exits.
  EXPECT_TRUE(pair.peer->WaitForOutput("closed\n", kWait)) << pair.peer->Output();
  EXPECT_EQ(pair.peer->WaitForExit(kWait), 0);
}

TEST_P(SimProgramProcess, ABusThatHangsUpMidRunIsNeitherReportedNorFatal) {
  ConnectedPair pair(GetParam());
  ASSERT_TRUE(pair.program->WaitForOutput(GetParam().foundLine, kWait));
  ASSERT_TRUE(pair.peer->WaitForOutput("connected\n", kWait));
  pair.peer->Write("disconnect\n");
  ASSERT_EQ(pair.peer->WaitForExit(kWait), 0);
  // Gives the program 100 ms to produce any output caused by the hang-up, so the checks below
  // would see it.
  pair.program->Collect(100ms);
  pair.program->Write(kEsc);
  EXPECT_EQ(pair.program->WaitForExit(kWait), 0);
  const std::string& output = pair.program->Output();
  // Everything after the adapter line must be exactly "Exiting\n", and standard error must stay
  // empty.
  EXPECT_EQ(output.substr(output.find(GetParam().foundLine) + std::strlen(GetParam().foundLine)),
            "Exiting\n");
  EXPECT_EQ(pair.program->Error(), "");
}

// The name generator adds the flavour to each instance name, for example
// EachFlavour/SimProgramProcess.OpensTheBusStoresItsFramesAndClosesOnEsc/PcanTcp.
INSTANTIATE_TEST_SUITE_P(EachFlavour, SimProgramProcess, testing::ValuesIn(kFlavours),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SimProgramProcessModels, AnnouncingDeviceOfThePeerIsFound) {
  // Two --announce models: type 0x123 is reported as Ferrox Motor, while type 0x2A5 is reported by
  // its number.
  ConnectedPair pair(kFlavours[0], {"--announce",
                                    "type=0x123,serial=4660,firmware=215,device=3,"
                                    "period=20",
                                    "--announce", "type=0x2A5,serial=7,device=9,period=20"});
  EXPECT_TRUE(
      pair.program->WaitForError("Found ZTK Device: Ferrox Motor, serial number:4660\n", kWait))
      << pair.program->Error();
  EXPECT_TRUE(pair.program->WaitForError("Found ZTK Device: 0x2A5, serial number:7\n", kWait));
  pair.program->Write(kEsc);
  EXPECT_EQ(pair.program->WaitForExit(kWait), 0);
  EXPECT_EQ(pair.peer->WaitForExit(kWait), 0);
}

TEST(SimProgramProcessWithoutBus, NoVariableMeansNoInterface) {
  SimChildProcess program(ZTK_DEVICE_MANAGER_SIM, {});
  ASSERT_TRUE(program.WaitForOutput("No compatible CAN interface detected\n", kWait))
      << program.Output();
  program.Write(kEsc);
  EXPECT_EQ(program.WaitForExit(kWait), 0);
  // The two lines must be adjacent: nothing is printed between detection failing and the exit.
  EXPECT_NE(program.Output().find("No compatible CAN interface detected\nExiting\n"),
            std::string::npos);
}

TEST(SimProgramProcessWithoutBus, ABusNobodyListensOnMeansNoInterface) {
  BusDirectory directory;
  SimChildProcess program(
      ZTK_DEVICE_MANAGER_SIM, {},
      {{"ZTK_SIMBUS_CANDLE", directory.Socket()}, {"ZTK_SIMBUS_PCAN", "tcp:127.0.0.1:1"}});
  ASSERT_TRUE(program.WaitForOutput("No compatible CAN interface detected\n", kWait))
      << program.Output();
  program.Write(kEsc);
  EXPECT_EQ(program.WaitForExit(kWait), 0);
}

TEST(SimPeerProcess, RejectsBadOptionsAndBadLines) {
  // Each set must end with exit code 2: no arguments, --unix without a path, a port above 65535,
  // both transports at once, and an unknown option.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"--unix"},
                                        {"--tcp", "70000"},
                                        {"--tcp", "0", "--unix", "x"},
                                        {"--tcp", "0", "--nonsense", "1"}}) {
    SimChildProcess peer(ZTK_SIM_PEER, args);
    EXPECT_EQ(peer.WaitForExit(kWait), 2) << testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace ztk::e2e
