// A server on the HTTP kit for the wrk comparison: one loop thread, keep-alive, a 1100-byte
// body. "/content" copies the body into each response (as the program's pages are sent); any
// other path sends it from stored bytes (as the program's static files are sent).
// Usage: http_kit_bench_server PORT   (listens on 127.0.0.1; runs until standard input ends)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "wpi/EventLoopRunner.h"
#include "wpi/HttpServerConnection.h"
#include "wpi/uv/Tcp.h"

namespace {

const std::string kBody(1100, 'x');

class BenchConnection : public wpi::HttpServerConnection {
 public:
  using HttpServerConnection::HttpServerConnection;

 protected:
  void HandleRequest() override {
    if (m_request.GetUrl() == "/content") {
      SendContent(200, "OK", "text/html", kBody);
    } else {
      SendStaticResponse(200, "OK", "text/html", kBody, false);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 10));
  wpi::EventLoopRunner runner;
  runner.PostToLoop([port](wpi::uv::Loop& loop) {
    auto listener = wpi::uv::Tcp::Create(loop);
    if (!listener) return;
    listener->error.connect([](wpi::uv::Error e) { std::fprintf(stderr, "%s\n", e.str()); });
    sockaddr_in addr{};
    wpi::uv::NameToAddr("127.0.0.1", port, &addr);
    listener->Bind(addr);
    wpi::uv::Tcp* raw = listener.get();
    listener->connection.connect([raw] {
      auto stream = raw->Accept();
      if (stream) stream->SetData(std::make_shared<BenchConnection>(stream));
    });
    listener->Listen(128);
  });
  while (std::getchar() != EOF) {
  }
  runner.Stop();
  return 0;
}
