/*
 * Reads from and writes to a libuv stream for Stream. Every read lands in the loop's one shared
 * buffer, so each chunk emitted on `data` is only good during that emission. Each Write allocates
 * a request that holds a strong reference to the stream, the owned string and the callback.
 * libuv's completion callback takes the request back, lowers the pending-write count, reports the
 * status and frees it.
 */
#include "wpi/uv/Stream.h"

#include <memory>
#include <utility>

namespace wpi::uv {

namespace {
struct WriteRequest {
  uv_write_t req{};
  std::shared_ptr<Handle> stream;  // a stream closed mid-write still gets our callback
  std::string owned;
  Stream::WriteCallback done;
};
}  // namespace

void Stream::StartRead() {
  int result = uv_read_start(stream_, &Stream::OnAlloc, &Stream::OnRead);
  if (result < 0) ReportError(result);
}

void Stream::StopRead() {
  uv_read_stop(stream_);
}

void Stream::OnAlloc(uv_handle_t* raw, size_t, uv_buf_t* buf) {
  Loop& loop = Loop::FromRaw(raw->loop);
  *buf = uv_buf_init(loop.ReadBuffer(), static_cast<unsigned int>(Loop::kReadBufferSize));
}

void Stream::OnRead(uv_stream_t* raw, ssize_t nread, const uv_buf_t* buf) {
  auto* stream = static_cast<Stream*>(Handle::FromRaw(reinterpret_cast<uv_handle_t*>(raw)));
  // A count of 0 means nothing was read this time and is skipped; a null handle is one the kit
  // does not own.
  if (stream == nullptr || nread == 0) return;
  if (nread > 0) {
    stream->data(std::string_view(buf->base, static_cast<size_t>(nread)));
  } else if (nread == UV_EOF) {
    stream->end();
  } else {
    stream->ReportError(static_cast<int>(nread));
  }
}

void Stream::Write(std::string owned, std::string_view borrowed, WriteCallback done) {
  // A closing stream starts no libuv write: the callback hears UV_ECANCELED at once, and nothing
  // goes to `error`.
  if (IsClosing()) {
    if (done) done(Error(UV_ECANCELED));
    return;
  }
  auto request = std::make_unique<WriteRequest>();
  request->stream = shared_from_this();
  request->owned = std::move(owned);
  request->done = std::move(done);
  uv_buf_t bufs[2];
  unsigned int count = 0;
  if (!request->owned.empty()) {
    bufs[count++] =
        uv_buf_init(request->owned.data(), static_cast<unsigned int>(request->owned.size()));
  }
  if (!borrowed.empty()) {
    // libuv only reads from a write buffer; its type is not const.
    bufs[count++] =
        uv_buf_init(const_cast<char*>(borrowed.data()), static_cast<unsigned int>(borrowed.size()));
  }
  request->req.data = request.get();
  int result = uv_write(&request->req, stream_, bufs, count, [](uv_write_t* req, int status) {
    std::unique_ptr<WriteRequest> finished(static_cast<WriteRequest*>(req->data));
    auto& self = static_cast<Stream&>(*finished->stream);
    --self.pendingWrites_;
    // UV_ECANCELED, which libuv gives to writes still pending when the stream closes, reaches only
    // the callback.
    if (status < 0 && status != UV_ECANCELED) self.ReportError(status);
    if (finished->done) finished->done(Error(status));
  });
  // libuv refused the request, so the unique_ptr frees it on return and the callback runs before
  // Write returns.
  if (result < 0) {
    ReportError(result);
    if (request->done) request->done(Error(result));
    return;
  }
  ++pendingWrites_;
  // libuv now holds the request until the completion lambda frees it.
  request.release();
}

}  // namespace wpi::uv
