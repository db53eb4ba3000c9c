#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <http_parser.h>

#include "wpi/Signal.h"
#include "wpi/SmallVector.h"

namespace wpi {

// An HTTP/1.x request parser over http_parser that raises one signal per part of a message. A URL,
// header name or header value longer than kMaxFieldLength bytes, or a body longer than
// kMaxBodyLength bytes, is a parse error, so a peer cannot make us hold an unbounded message.
class HttpParser {
 public:
  enum Type { kRequest = HTTP_REQUEST };

  static constexpr size_t kMaxFieldLength = 1024;
  static constexpr uint64_t kMaxBodyLength = 64 * 1024;

  explicit HttpParser(Type type);
  HttpParser(const HttpParser&) = delete;
  HttpParser& operator=(const HttpParser&) = delete;

  // Feeds bytes; returns how many were taken. After an error or a Pause() it takes no more.
  size_t Execute(std::string_view in);

  // Stops the parser taking bytes (called from a signal handler: the current Execute() returns).
  void Pause() { http_parser_pause(&parser_, 1); }

  bool HasError() const { return GetError() != HPE_OK && GetError() != HPE_PAUSED; }
  http_errno GetError() const { return static_cast<http_errno>(parser_.http_errno); }

  // Of the current message, valid from headersComplete on.
  http_method GetMethod() const { return static_cast<http_method>(parser_.method); }
  unsigned int GetMajor() const { return parser_.http_major; }
  unsigned int GetMinor() const { return parser_.http_minor; }
  // http_parser's rule: 1.1 keeps alive unless "Connection: close"; 1.0 only with keep-alive.
  bool ShouldKeepAlive() const { return http_should_keep_alive(&parser_) != 0; }
  // The whole request target, valid from `url` until the next message begins.
  std::string_view GetUrl() const { return url_.str(); }

  sig::Signal<> messageBegin;
  sig::Signal<std::string_view> url;                       // once, complete
  sig::Signal<std::string_view, std::string_view> header;  // name, value, each complete
  sig::Signal<bool> headersComplete;                       // keep-alive
  sig::Signal<std::string_view, bool> body;                // a piece, is it the final one
  sig::Signal<bool> messageComplete;                       // keep-alive

 private:
  static HttpParser& Self(http_parser* p) { return *static_cast<HttpParser*>(p->data); }
  static int OnMessageBegin(http_parser* p);
  static int OnUrl(http_parser* p, const char* at, size_t length);
  static int OnHeaderField(http_parser* p, const char* at, size_t length);
  static int OnHeaderValue(http_parser* p, const char* at, size_t length);
  static int OnHeadersComplete(http_parser* p);
  static int OnBody(http_parser* p, const char* at, size_t length);
  static int OnMessageComplete(http_parser* p);
  static int Append(SmallVectorImpl<char>& to, const char* at, size_t length);
  void EmitPendingHeader();
  void EmitUrl();

  enum class Field { kNone, kUrl, kName, kValue };

  http_parser parser_{};
  http_parser_settings settings_{};
  SmallString<128> url_;
  SmallString<64> name_;
  SmallString<128> value_;
  Field last_ = Field::kNone;
  uint64_t bodyLength_ = 0;
};

}  // namespace wpi
