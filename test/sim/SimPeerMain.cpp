// ztk-sim-peer: the bus side of the simulated bus as a process of its own, for end-to-end tests
// of ztk-device-manager-sim. It listens, accepts the program's adapter connection, hosts the
// device models named on its command line, prints what the program sends and injects what its
// standard input asks for. The line formats are in PeerLines.h.
//
//   ztk-sim-peer (--unix PATH | --tcp PORT) [MODEL-OPTION SETTINGS]...
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BusEndpoint.h"
#include "PeerLines.h"
#include "SimPeerModels.h"

namespace {

using namespace ztk::sim;

constexpr int kUsageExit = 2;

std::mutex outputLock;

void PrintLine(const std::string& line) {
  std::lock_guard lock(outputLock);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// BusSide over the accepted connection: the models' frames go to the program, and every frame
// the program sends is printed, then handed to the models.
class PeerBusSide : public BusSide {
 public:
  explicit PeerBusSide(BusConnection& connection) : connection_(connection) {}

  void Inject(const BusFrame& frame) override { connection_.Send(frame); }

  void OnSent(std::function<void(const BusFrame&)> handler) override {
    std::lock_guard lock(handlersLock_);
    handlers_.push_back(std::make_shared<std::function<void(const BusFrame&)>>(std::move(handler)));
  }

  void HearSent(const BusFrame& frame) {
    PrintLine(FormatSentLine(frame));
    std::vector<std::shared_ptr<std::function<void(const BusFrame&)>>> running;
    {
      std::lock_guard lock(handlersLock_);
      running = handlers_;
    }
    for (auto& handler : running) (*handler)(frame);
  }

 private:
  BusConnection& connection_;
  std::mutex handlersLock_;
  std::vector<std::shared_ptr<std::function<void(const BusFrame&)>>> handlers_;
};

struct ChosenModel {
  const PeerModelOption* option;
  ModelSettings settings;
};

struct PeerOptions {
  std::string unixPath;
  long tcpPort = -1;
  std::vector<ChosenModel> models;
};

void PrintUsage() {
  std::string usage = "usage: ztk-sim-peer (--unix PATH | --tcp PORT)";
  for (const auto& model : PeerModelOptions())
    usage += " [" + std::string(model.option) + " " + std::string(model.settings) + "]...";
  std::fprintf(stderr, "%s\n", usage.c_str());
}

// Throws std::invalid_argument on any option it does not know or cannot read.
PeerOptions ParseOptions(int argc, char** argv) {
  PeerOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(option + " needs a value");
    std::string value = argv[++i];
    if (option == "--unix") {
      options.unixPath = value;
    } else if (option == "--tcp") {
      options.tcpPort =
          static_cast<long>(ModelSettings::Parse("port=" + value).Number("port", 0, 65535));
    } else {
      const PeerModelOption* found = nullptr;
      for (const auto& model : PeerModelOptions())
        if (model.option == option) found = &model;
      if (!found) throw std::invalid_argument("unknown option " + option);
      options.models.push_back({found, ModelSettings::Parse(value)});
    }
  }
  if (options.unixPath.empty() == (options.tcpPort < 0))
    throw std::invalid_argument("give exactly one of --unix and --tcp");
  return options;
}

// Reads standard input lines and carries them out until the connection has ended.
void ServeCommands(BusConnection& connection, PeerBusSide& bus, int ended) {
  std::string pending;
  bool inputOpen = true;
  for (;;) {
    pollfd waits[2] = {{ended, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[0].revents != 0) return;
    if (waits[1].revents == 0) continue;
    char bytes[4096];
    ssize_t got = ::read(0, bytes, sizeof(bytes));
    if (got <= 0) {
      inputOpen = false;  // end of input: keep serving the program until it closes
      continue;
    }
    pending.append(bytes, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      PeerCommand command = ParsePeerCommand(std::string_view(pending).substr(0, end));
      if (auto* inject = std::get_if<InjectCommand>(&command)) {
        bus.Inject(inject->frame);
      } else if (std::holds_alternative<DisconnectCommand>(command)) {
        connection.Disconnect();
      } else {
        std::fprintf(stderr, "ztk-sim-peer: %s\n", std::get<BadCommand>(command).reason.c_str());
      }
    }
  }
}

int RunPeer(const PeerOptions& options) {
  auto listener = options.unixPath.empty()
                      ? BusListener::ListenTcp(static_cast<uint16_t>(options.tcpPort))
                      : BusListener::ListenUnix(options.unixPath);
  PrintLine("listening " + listener->Address());
  auto connection = listener->Accept(std::chrono::milliseconds(-1));
  if (!connection) {
    std::fprintf(stderr, "ztk-sim-peer: accept failed\n");
    return 1;
  }
  PrintLine("connected");
  int ended = ::eventfd(0, EFD_CLOEXEC);
  PeerBusSide bus(*connection);
  connection->Start([&bus](const BusFrame& frame) { bus.HearSent(frame); },
                    [ended] {
                      uint64_t one = 1;
                      [[maybe_unused]] ssize_t written = ::write(ended, &one, sizeof(one));
                    });
  std::vector<std::unique_ptr<DeviceModel>> models;
  for (const auto& chosen : options.models)
    models.push_back(chosen.option->create(bus, chosen.settings));
  ServeCommands(*connection, bus, ended);
  models.clear();
  connection.reset();
  ::close(ended);
  PrintLine("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return RunPeer(ParseOptions(argc, argv));
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "ztk-sim-peer: %s\n", error.what());
    PrintUsage();
    return kUsageExit;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ztk-sim-peer: %s\n", error.what());
    return 1;
  }
}
