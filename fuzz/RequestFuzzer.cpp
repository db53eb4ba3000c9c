// Raw bytes from a peer, through the HTTP parser and the connection's routing, to the bytes the
// peer reads back: no input may crash, hang or leave a response that a client cannot frame.
//
// Input: byte 0 chooses how the rest reaches the server (0: in one piece, n: in pieces of n
// bytes); the rest is what the peer sends before it ends its side of the stream.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "SocketPairStream.h"
#include "battery/AmporaImpl.h"
#include "devices/ZentrikFlashUtil.h"
#include "web/ZentrikHttpServerConnection.h"

namespace {

using ztk::fuzz::SocketPairStream;

// Bytes of responses kept for checking; a pipelined input can ask for much more.
constexpr size_t kCheckedResponseBytes = 8 * 1024 * 1024;
// Loop turns allowed for the server to finish once the peer has ended its side.
constexpr int kTurnsToClose = 10000;

struct Program {
  ztk::ZentrikFlashUtil flashUtil;
  ztk::AmporaImpl batteryMonitor{flashUtil};
  std::shared_ptr<wpi::uv::Loop> loop = wpi::uv::Loop::Create();
};

Program& TheProgram() {
  // Built at the first input, so it goes before the frame store at exit: its discovery thread
  // must be joined while the queue it reads still exists.
  static Program program;
  return program;
}

[[noreturn]] void Fail(const char* what, std::string_view responses) {
  std::fprintf(
      stderr, "request fuzzer: %s\n--- responses (%zu bytes) ---\n%.*s\n", what, responses.size(),
      static_cast<int>(responses.size() > 2000 ? 2000 : responses.size()), responses.data());
  std::abort();
}

// One peer connection: the server side is a kit stream, the peer side a plain socket.
class Session {
 public:
  Session(Program& program, int serverFd, int peerFd) : program_(program), peerFd_(peerFd) {
    stream_ = SocketPairStream::Open(*program.loop, serverFd);
    if (!stream_) std::abort();
    stream_->closed.connect([this] { closed_ = true; });
    stream_->SetData(std::make_shared<ztk::ZentrikHttpServerConnection>(stream_, program.flashUtil,
                                                                        program.batteryMonitor));
  }
  ~Session() { close(peerFd_); }

  void Send(std::string_view bytes) {
    while (!bytes.empty() && !closed_) {
      ssize_t sent = send(peerFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        return;  // the server has closed its end
      }
      Turn();
    }
    Turn();
  }

  void EndAndWaitForClose() {
    shutdown(peerFd_, SHUT_WR);
    for (int turn = 0; turn < kTurnsToClose && !closed_; ++turn) Turn();
    if (!closed_) Fail("the connection stayed open after the peer ended its stream", responses_);
    Drain();
  }

  const std::string& Responses() const { return responses_; }

 private:
  void Turn() {
    uv_run(program_.loop->GetRaw(), UV_RUN_NOWAIT);
    Drain();
  }

  void Drain() {
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(peerFd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) return;
      size_t room = kCheckedResponseBytes - responses_.size();
      responses_.append(buffer, std::min(room, static_cast<size_t>(got)));
      truncated_ = truncated_ || room < static_cast<size_t>(got);
    }
  }

  Program& program_;
  int peerFd_;
  std::shared_ptr<SocketPairStream> stream_;
  bool closed_ = false;
  bool truncated_ = false;
  std::string responses_;
};

std::string_view HeaderValue(std::string_view head, std::string_view name) {
  size_t at = head.find(name);
  if (at == std::string_view::npos) return {};
  size_t begin = at + name.size();
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

// Every response must be one a client can frame: a status line, the server's common line, the
// end of the head, and a body delimited by its length, or by the close when it has none.
void CheckResponses(std::string_view all, size_t checkedBytes) {
  std::string_view rest = all.substr(0, checkedBytes);
  while (!rest.empty()) {
    if (!rest.starts_with("HTTP/")) Fail("a response does not begin with a status line", all);
    size_t headEnd = rest.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
      if (checkedBytes < kCheckedResponseBytes) Fail("a response head never ends", all);
      return;
    }
    std::string_view head = rest.substr(0, headEnd + 2);
    if (head.find("\r\nServer: ZTKDeviceConfigServer/1.0\r\n") == std::string_view::npos) {
      Fail("a response lacks the common header line", all);
    }
    rest.remove_prefix(headEnd + 4);
    std::string_view length = HeaderValue(head, "\r\nContent-Length: ");
    if (length.empty()) {
      // Without a length the body ends with the connection: it must say so and be the last.
      if (head.find("\r\nConnection: close\r\n") == std::string_view::npos) {
        Fail("a response without a length keeps the connection", all);
      }
      if (!rest.empty()) Fail("bytes follow a response that closes the connection", all);
      return;
    }
    size_t bodyLength = std::strtoull(std::string(length).c_str(), nullptr, 10);
    if (bodyLength == 0) Fail("a response announces an empty body with a length", all);
    if (rest.size() < bodyLength) {
      if (checkedBytes < kCheckedResponseBytes) Fail("a response body is cut short", all);
      return;
    }
    rest.remove_prefix(bodyLength);
    if (head.find("\r\nConnection: close\r\n") != std::string_view::npos && !rest.empty()) {
      Fail("bytes follow a response that closes the connection", all);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Program& program = TheProgram();
  size_t piece = data[0];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  {
    Session session(program, fds[0], fds[1]);
    if (piece == 0) piece = bytes.size();
    while (!bytes.empty()) {
      size_t n = std::min(piece, bytes.size());
      session.Send(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
    session.EndAndWaitForClose();
    CheckResponses(session.Responses(), session.Responses().size());
  }
  // Let libuv finish closing the handle, so no input leaks into the next one.
  uv_run(program.loop->GetRaw(), UV_RUN_NOWAIT);
  return 0;
}
