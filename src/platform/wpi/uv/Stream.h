#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <uv.h>

#include "wpi/Signal.h"
#include "wpi/uv/Handle.h"

namespace wpi::uv {

// A connected byte stream (an accepted TCP connection).
class Stream : public Handle {
 public:
  using WriteCallback = std::function<void(Error)>;

  // Starts delivering received bytes on `data`; the end of the peer's stream fires `end`, a read
  // failure fires `error`.
  void StartRead();
  void StopRead();

  // Writes `owned` (which the stream keeps until written), then `borrowed` (which the caller
  // keeps valid until then, such as bytes stored for the program's life). Writes go out in the
  // order they are made. The callback, if any, runs once the bytes are written or have failed;
  // a failure is also reported on `error`.
  void Write(std::string owned, std::string_view borrowed = {}, WriteCallback done = {});

  // Writes waiting to be completed.
  size_t PendingWrites() const { return pendingWrites_; }
  // Bytes handed to Write() that the system has not taken yet.
  size_t QueuedBytes() const { return uv_stream_get_write_queue_size(stream_); }

  // Each piece of received bytes; it is valid only during the call.
  sig::Signal<std::string_view> data;
  sig::Signal<> end;

  uv_stream_t* GetRawStream() const { return stream_; }
  uv_handle_t* GetRawHandle() const override { return reinterpret_cast<uv_handle_t*>(stream_); }

 protected:
  explicit Stream(uv_stream_t* stream) : stream_(stream) {}

 private:
  static void OnAlloc(uv_handle_t* raw, size_t suggested, uv_buf_t* buf);
  static void OnRead(uv_stream_t* raw, ssize_t nread, const uv_buf_t* buf);

  uv_stream_t* stream_;
  size_t pendingWrites_ = 0;
};

}  // namespace wpi::uv
