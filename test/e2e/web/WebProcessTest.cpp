// The web server of ztk-device-manager-sim as a process, with ztk-sim-peer on the bus side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../web/ExpectedDevicePage.h"
#include "../../web/HttpTestClient.h"
#include "../process/SimChildProcess.h"

namespace ztk::e2e {
namespace {

using namespace std::chrono_literals;
using test::ExpectedPage;
using test::ExpectedRow;
using test::HttpTestConnection;

constexpr auto kWait = 10s;
const std::string kEsc = "\x1b";

// The program on a candle adapter connected to a peer with the given models.
struct ProgramOnBus {
  BusDirectory directory;
  std::unique_ptr<SimChildProcess> peer;
  std::unique_ptr<SimChildProcess> program;

  explicit ProgramOnBus(std::vector<std::string> models = {}) {
    std::vector<std::string> args{"--unix", directory.Socket()};
    args.insert(args.end(), models.begin(), models.end());
    peer = std::make_unique<SimChildProcess>(ZTK_SIM_PEER, args);
    if (!peer->WaitForOutput("\n", kWait)) throw std::runtime_error("the peer did not start");
    program = std::make_unique<SimChildProcess>(
        ZTK_DEVICE_MANAGER_SIM, std::vector<std::string>{},
        std::map<std::string, std::string>{{"ZTK_SIMBUS_CANDLE", directory.Socket()}});
    if (!peer->WaitForOutput("connected\n", kWait)) throw std::runtime_error("no connection");
  }
};

std::string PageBody(std::string_view request = {}) {
  auto response = test::Exchange(request.empty() ? test::Get("/") : request);
  return response ? response->body : std::string();
}

bool ServesPages() {
  HttpTestConnection connection(test::kWebPort, 0ms);
  if (!connection.Connected()) return false;
  connection.Send(test::Get("/style.css"));
  return connection.ReadResponse().has_value();
}

TEST(WebProcess, AnnouncedDevicesAreListedInOrderAndAnActionReachesTheBus) {
  ProgramOnBus run;
  // Ampora: serial 12345, device 5, firmware 215 (the catalogue's 2.15: no Update button).
  run.peer->Write("inject 1F0B0105 003930003001D700\n");
  ASSERT_TRUE(run.program->WaitForError("Found ZTK Device: Ampora, serial number:12345\n", kWait));
  // Ferrox 0x123: serial 4660, device 3, firmware 1.40 against the catalogue's 1.45.
  run.peer->Write("inject 1F0B0103 0034120023018C00\n");
  ASSERT_TRUE(run.program->WaitForError("serial number:4660\n", kWait)) << run.program->Error();

  EXPECT_EQ(PageBody(),
            ExpectedPage("", {
                                 {"Ampora", 12345, 5, 0x130, "2.15", "2.15",
                                  ExpectedRow::Versions::kCurrent, true},
                                 {"Ferrox Motor Controller", 4660, 3, 0x123, "1.40", "1.45",
                                  ExpectedRow::Versions::kOutdatedWithButton, false},
                             }));

  // Identify as the page's own form posts it.
  auto response =
      test::Exchange(test::Post("/", "newid=3&action=Identify&srcaddr=3&devid=291&serial=4660"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(run.peer->WaitForOutput("sent 1F0B03FF 6 0D3412002301\n", kWait))
      << run.peer->Output();

  run.program->Write(kEsc);
  EXPECT_EQ(run.program->WaitForExit(kWait), 0);
}

TEST(WebProcess, ASecondInstanceOnABusyPortRunsOnWithoutAWebServer) {
  SimChildProcess first(ZTK_DEVICE_MANAGER_SIM, {});
  ASSERT_TRUE(first.WaitForOutput("No compatible CAN interface detected\n", kWait));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!ServesPages() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ServesPages());

  SimChildProcess second(ZTK_DEVICE_MANAGER_SIM, {});
  ASSERT_TRUE(second.WaitForOutput("No compatible CAN interface detected\n", kWait));
  // It stays up, silently, and the first instance still answers.
  EXPECT_FALSE(second.WaitForExit(300ms).has_value());
  EXPECT_TRUE(ServesPages());

  first.Write(kEsc);
  EXPECT_EQ(first.WaitForExit(kWait), 0);
  // The second never took the port over: nothing listens on it now.
  EXPECT_FALSE(ServesPages());
  EXPECT_FALSE(second.WaitForExit(100ms).has_value());
  second.Write(kEsc);
  EXPECT_EQ(second.WaitForExit(kWait), 0);
  EXPECT_NE(second.Output().find("Exiting\n"), std::string::npos);
  EXPECT_EQ(second.Error(), "");
}

// A Ferrox 0x123 at firmware 1.40 that announces itself and answers the update dialogue.
const std::vector<std::string> kOutdatedFerrox = {
    "--announce", "type=0x123,serial=4660,firmware=140,device=3,period=50", "--flash",
    "type=0x123,serial=4660"};
const std::string kUpdatePost = "newid=3&action=Update&srcaddr=3&devid=291&serial=4660";
const std::string kProgressOpening = "<div class=\"error\">Reprogramming Controller, ";

ExpectedRow OutdatedFerrox(ExpectedRow::Versions versions) {
  return {"Ferrox Motor Controller", 4660, 3, 0x123, "1.40", "1.45", versions, false};
}

// The percentage of a page's progress line, or -1 when it has none.
int ProgressOf(const std::string& page) {
  size_t at = page.find(kProgressOpening);
  if (at == std::string::npos) return -1;
  return std::stoi(page.substr(at + kProgressOpening.size()));
}

TEST(WebProcess, UpdateShowsItsProgressOnReloadsAndEndsInSuccess) {
  ProgramOnBus run(kOutdatedFerrox);
  ASSERT_TRUE(run.program->WaitForError("serial number:4660\n", kWait)) << run.program->Error();

  // The response to the post already shows the running update, with no Update button.
  const std::string first = PageBody(test::Post("/", kUpdatePost));
  const int firstProgress = ProgressOf(first);
  ASSERT_GE(firstProgress, 0) << first;
  EXPECT_EQ(first, ExpectedPage(test::ProgressLine(firstProgress),
                                {OutdatedFerrox(ExpectedRow::Versions::kOutdatedNoButton)}));

  std::vector<int> progress{firstProgress};
  std::string page;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    page = PageBody();
    if (page.find(test::kDoneLine) != std::string::npos) break;
    int percent = ProgressOf(page);
    ASSERT_GE(percent, 0) << page;
    progress.push_back(percent);
    // The peer prints every frame it hears; read it so its pipe never fills and stalls the bus.
    run.peer->Collect(100ms);
  }
  EXPECT_EQ(page, ExpectedPage(test::kDoneLine,
                               {OutdatedFerrox(ExpectedRow::Versions::kOutdatedWithButton)}));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GT(progress.size(), 2u);
  EXPECT_TRUE(run.program->WaitForError("Starting to Flash ZTK controller", kWait));
  // The device heard the completion command.
  EXPECT_TRUE(run.peer->WaitForOutput("sent 1F0B03FF 6 063412002301\n", kWait));

  run.program->Write(kEsc);
  EXPECT_EQ(run.program->WaitForExit(kWait), 0);
}

TEST(WebProcess, EscDuringAnUpdateEndsTheRunCleanlyOnceTheFlashThreadHasEnded) {
  ProgramOnBus run(kOutdatedFerrox);
  ASSERT_TRUE(run.program->WaitForError("serial number:4660\n", kWait));
  ASSERT_GE(ProgressOf(PageBody(test::Post("/", kUpdatePost))), 0);
  run.program->Write(kEsc);
  // The flash thread loses its bus and fails at its next time-out; the process waits for it and
  // then ends normally rather than being torn down under a running thread.
  EXPECT_EQ(run.program->WaitForExit(60s), 0);
  EXPECT_NE(run.program->Output().find("Exiting\n"), std::string::npos);
}

}  // namespace
}  // namespace ztk::e2e
