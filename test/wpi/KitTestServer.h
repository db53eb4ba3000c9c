#pragma once
// A small HTTP server on the kit for tests and the benchmark: one loop thread, a listener on
// 127.0.0.1 with an ephemeral port, and a connection class that answers by path.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "TestSocket.h"
#include "wpi/EventLoopRunner.h"
#include "wpi/HttpServerConnection.h"
#include "wpi/uv/Tcp.h"

namespace kittest {

// What the handler saw of each request, in the order requests completed.
struct RequestRecord {
  std::string method;
  std::string url;
  std::string body;
  int finalPieces = 0;
};

struct ServerLog {
  std::mutex mutex;
  std::vector<RequestRecord> requests;
  std::atomic<int> liveConnections{0};
};

inline constexpr std::string_view kStaticBytes = "body { color: red; }\n";

// Answers by path:
//   /empty   empty body with an extra header       /static  stored bytes, not copied
//   /e404    SendErrorResponse(404, "Resource not found")   /e400  SendErrorResponse(400, "")
//   /body    the joined body and its count of final pieces
//   /bench   a 1100-byte body      anything else: the URL as text/plain
class TestConnection : public wpi::HttpServerConnection {
 public:
  TestConnection(std::shared_ptr<wpi::uv::Stream> stream, ServerLog& log)
      : HttpServerConnection(std::move(stream)), log_(log) {
    ++log_.liveConnections;
    m_request.messageBegin.connect([this] {
      body_.clear();
      finals_ = 0;
    });
    m_request.body.connect([this](std::string_view piece, bool final) {
      body_.append(piece);
      if (final) ++finals_;
    });
  }
  ~TestConnection() override { --log_.liveConnections; }

 protected:
  void WriteCommonHeaders(wpi::raw_ostream& os) override { os << "Server: test\r\n"; }

  void HandleRequest() override {
    std::string url(m_request.GetUrl());
    {
      std::lock_guard lock(log_.mutex);
      log_.requests.push_back({http_method_str(m_request.GetMethod()), url, body_, finals_});
    }
    if (url == "/empty") {
      SendContent(200, "OK", "text/html", "", "Location: x.html\r\n");
    } else if (url == "/static") {
      SendStaticResponse(200, "OK", "text/css", kStaticBytes, false,
                         "Cache-Control: max-age=3600\r\n");
    } else if (url == "/e404") {
      SendErrorResponse(404, "Resource not found");
    } else if (url == "/e400") {
      SendErrorResponse(400, "");
    } else if (url == "/body") {
      SendContent(200, "OK", "text/plain", body_ + ";finals=" + std::to_string(finals_));
    } else if (url == "/bench") {
      static const std::string benchBody(1100, 'x');
      SendStaticResponse(200, "OK", "text/html", benchBody, false, {});
    } else {
      SendContent(200, "OK", "text/plain", url);
    }
  }

 private:
  ServerLog& log_;
  std::string body_;
  int finals_ = 0;
};

// Listens on 127.0.0.1 with a port the system picks (or the given one).
class TestServer {
 public:
  explicit TestServer(unsigned int port = 0) {
    std::promise<unsigned int> bound;
    auto boundPort = bound.get_future();
    runner_.PostToLoop([this, port, &bound](wpi::uv::Loop& loop) {
      auto listener = wpi::uv::Tcp::Create(loop);
      sockaddr_in addr{};
      wpi::uv::NameToAddr("127.0.0.1", port, &addr);
      listener->Bind(addr);
      wpi::uv::Tcp* raw = listener.get();
      listener->connection.connect([this, raw] {
        auto stream = raw->Accept();
        if (!stream) return;
        stream->SetData(std::make_shared<TestConnection>(stream, log_));
      });
      listener->Listen(128);
      bound.set_value(listener->GetLocalPort());
    });
    port_ = boundPort.get();
  }

  unsigned int port() const { return port_; }
  ServerLog& log() { return log_; }
  wpi::EventLoopRunner& runner() { return runner_; }

  std::vector<RequestRecord> Requests() {
    std::lock_guard lock(log_.mutex);
    return log_.requests;
  }

 private:
  ServerLog log_;
  wpi::EventLoopRunner runner_;
  unsigned int port_ = 0;
};

// A blocking client socket to 127.0.0.1 whose reads give up after a few seconds, so a fault
// shows as a failed assertion rather than a hung test.
class Client {
 public:
  explicit Client(unsigned int port)
      : socket_(ztk::test::TestSocket::ConnectLoopback(static_cast<uint16_t>(port))) {
    connected_ = socket_.Valid();
    socket_.SetReceiveTimeout(5);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      std::ptrdiff_t sent = socket_.Send(bytes.data(), bytes.size());
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Sends what the socket takes without waiting; returns the bytes sent.
  size_t SendWithoutWaiting(std::string_view bytes) {
    size_t total = 0;
    while (total < bytes.size()) {
      std::ptrdiff_t sent = socket_.SendWithoutWaiting(bytes.data() + total, bytes.size() - total);
      if (sent <= 0) break;
      total += static_cast<size_t>(sent);
    }
    return total;
  }

  void ShutdownWrite() { socket_.ShutdownWrite(); }

  // Closes with a reset instead of an orderly end.
  void Abort() { socket_.Abort(); }

  // Reads until `count` bytes have arrived, or the peer ended the stream, or the read timed out.
  std::string ReadBytes(size_t count) {
    std::string got;
    while (got.size() < count && !ended_ && !timedOut_) ReadSome(got, count - got.size());
    return got;
  }

  // Reads until the peer ends the stream (or the read times out; then `ended()` stays false).
  std::string ReadToEnd() {
    std::string got;
    while (!ended_ && !timedOut_) ReadSome(got, 65536);
    return got;
  }

  // Reads one response whose body length is given by Content-Length (none: empty body).
  std::string ReadResponse() {
    std::string got;
    size_t headerEnd;
    while ((headerEnd = got.find("\r\n\r\n")) == std::string::npos && !ended_ && !timedOut_) {
      ReadSome(got, 1);
    }
    if (headerEnd == std::string::npos) return got;
    size_t length = 0;
    auto at = got.find("Content-Length: ");
    if (at != std::string::npos && at < headerEnd) length = std::stoul(got.substr(at + 16));
    got += ReadBytes(headerEnd + 4 + length - got.size());
    return got;
  }

  bool ended() const { return ended_; }

 private:
  void ReadSome(std::string& got, size_t most) {
    char buffer[65536];
    auto [n, timedOut] = socket_.Receive(buffer, std::min(most, sizeof(buffer)));
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (timedOut) {
      timedOut_ = true;
    } else {
      ended_ = true;
    }
  }

  ztk::test::TestSocket socket_;
  bool connected_ = false;
  bool ended_ = false;
  bool timedOut_ = false;
};

}  // namespace kittest
