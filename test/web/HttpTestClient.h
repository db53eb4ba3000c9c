#pragma once
// A small blocking HTTP/1.x client for tests: raw bytes out, one parsed response at a time in.
// Talks only to 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "TestSocket.h"

namespace ztk::test {

inline constexpr uint16_t kWebPort = 5812;

struct HttpResponse {
  std::string head;  // status line and header lines, each with its CR LF, without the blank line
  std::string body;
  std::string raw;  // exactly the bytes received for this response

  std::string StatusLine() const { return head.substr(0, head.find("\r\n")); }
  bool HasHeaderLine(std::string_view line) const {
    return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
  }
};

class HttpTestConnection {
 public:
  // Retries while the server is still starting to listen.
  explicit HttpTestConnection(uint16_t port = kWebPort,
                              std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      socket_ = TestSocket::ConnectLoopback(port);
      if (socket_.Valid()) break;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    socket_.SetNoDelay();
  }
  HttpTestConnection(const HttpTestConnection&) = delete;
  HttpTestConnection& operator=(const HttpTestConnection&) = delete;

  bool Connected() const { return socket_.Valid(); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      std::ptrdiff_t sent = socket_.Send(bytes.data(), bytes.size());
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // One response: the head, then Content-Length bytes, or without that line everything up to
  // the peer's close. Nothing when the connection ends or stalls first.
  std::optional<HttpResponse> ReadResponse() {
    size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    HttpResponse response;
    response.head = pending_.substr(0, headEnd + 2);
    size_t bodyStart = headEnd + 4;
    std::optional<size_t> length = ContentLength(response.head);
    if (length) {
      while (pending_.size() < bodyStart + *length) {
        if (!Fill()) return std::nullopt;
      }
    } else {
      while (Fill()) {
      }
      length = pending_.size() - bodyStart;
    }
    response.body = pending_.substr(bodyStart, *length);
    response.raw = pending_.substr(0, bodyStart + *length);
    pending_.erase(0, bodyStart + *length);
    return response;
  }

  // True when the peer closes the connection with no further byte.
  bool ClosesWithoutMoreBytes() {
    while (Fill()) {
    }
    return closed_ && pending_.empty();
  }

 private:
  static std::optional<size_t> ContentLength(const std::string& head) {
    constexpr std::string_view kName = "\r\nContent-Length: ";
    size_t at = head.find(kName);
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(head.substr(at + kName.size()));
  }

  // One read, waiting up to 5 s; false at the end of the stream, on an error or a stall.
  bool Fill() {
    if (!socket_.Valid() || closed_) return false;
    if (!socket_.WaitReadable(5000)) return false;
    char buffer[65536];
    std::ptrdiff_t got = socket_.Receive(buffer, sizeof buffer).bytes;
    if (got <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  TestSocket socket_;
  bool closed_ = false;
  std::string pending_;
};

// One request on a fresh connection.
inline std::optional<HttpResponse> Exchange(std::string_view request) {
  HttpTestConnection connection;
  connection.Send(request);
  return connection.ReadResponse();
}

inline std::string Post(std::string_view path, std::string_view body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
         "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

inline std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace ztk::test
