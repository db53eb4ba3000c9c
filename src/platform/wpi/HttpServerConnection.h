#pragma once

#include <memory>
#include <string_view>

#include "wpi/HttpParser.h"
#include "wpi/raw_ostream.h"
#include "wpi/uv/Stream.h"

namespace wpi {

// Base of a server's connection class: reads the stream, feeds the request parser and calls
// HandleRequest() once per complete request, in arrival order. A request the parser refuses
// closes the connection without a response. The object is meant to live in the stream's
// user-data slot, so it lasts exactly as long as the stream.
//
// Every response is written as:
//   HTTP/<request major>.<minor> <code> <reason>\r\n
//   Connection: close\r\n                      (only when keep-alive is off)
//   <WriteCommonHeaders>
//   Content-Type: <type>\r\n
//   Content-Length: <n>\r\n                    (only for a non-empty body)
//   Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: *\r\n
//   <extra header text as passed>\r\n<body>
// An empty body turns keep-alive off; with keep-alive off the connection closes once the
// response is written. A peer that sends requests without reading the answers is not read from
// while more than kMaxQueuedResponseBytes wait to be written.
class HttpServerConnection {
 public:
  // Hooks the connection to the stream's data and end signals and starts reading at once.
  explicit HttpServerConnection(std::shared_ptr<uv::Stream> stream);
  virtual ~HttpServerConnection() = default;
  HttpServerConnection(const HttpServerConnection&) = delete;
  HttpServerConnection& operator=(const HttpServerConnection&) = delete;

  static constexpr size_t kMaxQueuedResponseBytes = 1024 * 1024;

 protected:
  // Called once per complete request, with m_keepAlive already decided from it.
  virtual void HandleRequest() = 0;

  // Header lines common to every response, each ended by CR LF. The default writes none.
  virtual void WriteCommonHeaders(raw_ostream& os);

  // The status line and headers up to and including the blank line.
  virtual void WriteResponseHeader(raw_ostream& os, int code, std::string_view reasonText,
                                   std::string_view contentType, uint64_t contentLength,
                                   std::string_view extraHeader = {});

  // Sends a response with a copy of the content.
  void SendContent(int code, std::string_view reasonText, std::string_view contentType,
                   std::string_view content, std::string_view extraHeader = {});

  // Sends a response straight from stored bytes, which must outlive the connection (static
  // data). A gzipped content adds "Content-Encoding: gzip".
  void SendStaticResponse(int code, std::string_view reasonText, std::string_view contentType,
                          std::string_view content, bool gzipped,
                          std::string_view extraHeader = {});

  // Sends "text/plain" with the body "<code>: Not Found!\r\n<message>"; 400 has the reason
  // "Bad Request", 404 "Not Found".
  void SendErrorResponse(int code, std::string_view message);

  HttpParser m_request{HttpParser::kRequest};
  bool m_keepAlive = false;
  uv::Stream& m_stream;

 private:
  void OnData(std::string_view bytes);
  void OnRequestComplete(bool keepAlive);
  void SendResponse(int code, std::string_view reasonText, std::string_view contentType,
                    std::string_view content, bool copyContent, std::string_view extraHeader);
  void CloseWhenWritten();

  void ResumeReadingOnceDrained();

  bool m_closing = false;
  bool m_readPaused = false;
};

}  // namespace wpi
