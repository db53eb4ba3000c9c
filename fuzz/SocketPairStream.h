#pragma once

#include <memory>

#include <uv.h>

#include "wpi/uv/Loop.h"
#include "wpi/uv/Stream.h"

namespace ztk::fuzz {

// A kit stream over one end of a local socket pair, so that a connection class can be fed bytes
// and read back without any network.
class SocketPairStream final : public wpi::uv::Stream {
  struct Private {};

 public:
  explicit SocketPairStream(Private) : Stream(reinterpret_cast<uv_stream_t*>(&pipe_)) {}

  // Takes ownership of fd; empty when libuv refuses it.
  static std::shared_ptr<SocketPairStream> Open(wpi::uv::Loop& loop, int fd) {
    auto stream = std::make_shared<SocketPairStream>(Private{});
    if (uv_pipe_init(loop.GetRaw(), &stream->pipe_, 0) < 0) return nullptr;
    stream->Adopt(stream);
    if (uv_pipe_open(&stream->pipe_, fd) < 0) {
      stream->Close();
      return nullptr;
    }
    return stream;
  }

 private:
  uv_pipe_t pipe_{};
};

}  // namespace ztk::fuzz
