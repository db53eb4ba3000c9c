#include "ZentrikHttpServer.h"

#include <memory>

#include "ZentrikHttpServerConnection.h"
#include "wpi/uv/Tcp.h"

namespace ztk {

namespace {

constexpr int kListenBacklog = 128;
// The empty address is the IPv4 any-address: browsers on other machines reach the pages too.
constexpr std::string_view kListenAddress = "";

}  // namespace

ZentrikHttpServer::ZentrikHttpServer(ZentrikFlashUtil& flashUtil, AmporaImpl& batteryMonitor) {
  runner.PostToLoop([&flashUtil, &batteryMonitor](wpi::uv::Loop& loop) {
    EventLoopTask(loop, flashUtil, batteryMonitor);
  });
}

ZentrikHttpServer::~ZentrikHttpServer() {
  runner.Stop();
}

void ZentrikHttpServer::EventLoopTask(wpi::uv::Loop& loop, ZentrikFlashUtil& flashUtil,
                                      AmporaImpl& batteryMonitor) {
  std::shared_ptr<wpi::uv::Tcp> listener = wpi::uv::Tcp::Create(loop);
  // The loop has reported the refusal on its own error signal; there is nothing to listen on.
  if (!listener) return;

  sockaddr_in address{};
  if (wpi::uv::NameToAddr(kListenAddress, kPort, &address) == 0) listener->Bind(address);

  // Non-owning: the listener owns this handler, and owns itself until it is closed.
  wpi::uv::Tcp* rawListener = listener.get();
  listener->connection.connect([rawListener, &flashUtil, &batteryMonitor] {
    std::shared_ptr<wpi::uv::Tcp> stream = rawListener->Accept();
    if (!stream) return;
    auto connection =
        std::make_shared<ZentrikHttpServerConnection>(stream, flashUtil, batteryMonitor);
    stream->SetData(std::move(connection));
  });

  // Attempted even after a failed bind; the kit then reports the error and listens on no port.
  // Nobody handles the error signal: a busy port leaves the program running without a server.
  listener->Listen(kListenBacklog);
}

}  // namespace ztk
