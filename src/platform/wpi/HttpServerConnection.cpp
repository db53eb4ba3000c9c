/*
 * Drives one HTTP connection over a uv::Stream: stream data goes through OnData into the parser,
 * and the parser's messageComplete signal calls the subclass's HandleRequest. The subclass answers
 * through SendContent, SendStaticResponse or SendErrorResponse, all of which end in SendResponse.
 * Each response's header, and any copied body, is built into one string by StringOstream and
 * written at once. The read and write paths share m_closing and m_readPaused: closing stops
 * reading and closes the stream once no write is pending, and a large write queue pauses reading
 * until it drains to half.
 */
#include "wpi/HttpServerConnection.h"

#include <string>
#include <utility>

#include "wpi/uv/Tcp.h"

namespace wpi {

namespace {
// Builds a response's bytes in one string, so a response goes out in one write.
class StringOstream : public raw_ostream {
 public:
  explicit StringOstream(std::string& text) : text_(text) {}

 private:
  void WriteImpl(const char* data, size_t size) override { text_.append(data, size); }
  std::string& text_;
};

// Reserved for the status line and headers, so building them seldom reallocates.
constexpr size_t kHeaderRoom = 512;
}  // namespace

HttpServerConnection::HttpServerConnection(std::shared_ptr<uv::Stream> stream) : m_stream(*stream) {
  // These handlers capture this; they stay valid because the object is meant to last as long as
  // the stream.
  m_request.messageComplete.connect([this](bool keepAlive) { OnRequestComplete(keepAlive); });
  m_stream.data.connect([this](std::string_view bytes) { OnData(bytes); });
  m_stream.end.connect([this] { CloseWhenWritten(); });
  m_stream.error.connect([this](uv::Error) { m_stream.Close(); });
  // Each response is one write; holding it back to merge with the next only adds latency.
  if (auto* tcp = dynamic_cast<uv::Tcp*>(&m_stream)) tcp->SetNoDelay(true);
  m_stream.StartRead();
}

void HttpServerConnection::OnData(std::string_view bytes) {
  // m_closing stops the feed after a refused request or a close-after-response; the parser may
  // take fewer bytes than given, so the loop feeds it the rest.
  while (!bytes.empty() && !m_closing) {
    size_t taken = m_request.Execute(bytes);
    if (m_request.HasError()) {
      // Refused requests get no response.
      CloseWhenWritten();
      return;
    }
    // Zero taken: paused after a final response. Fewer than given: the parser stopped after an
    // upgrade request, which we do not speak; its next bytes are parsed as a new request.
    if (taken == 0) return;
    bytes.remove_prefix(taken);
  }
}

void HttpServerConnection::OnRequestComplete(bool keepAlive) {
  m_keepAlive = keepAlive;
  HandleRequest();
  if (!m_keepAlive) {
    // Pausing keeps pipelined requests that were already received from being handled after this
    // last answer.
    m_request.Pause();
    CloseWhenWritten();
  }
}

void HttpServerConnection::CloseWhenWritten() {
  m_closing = true;
  m_stream.StopRead();
  // Otherwise the write callback closes the stream once m_closing is set and no write is pending.
  if (m_stream.PendingWrites() == 0) m_stream.Close();
}

void HttpServerConnection::WriteCommonHeaders(raw_ostream&) {}

void HttpServerConnection::WriteResponseHeader(raw_ostream& os, int code,
                                               std::string_view reasonText,
                                               std::string_view contentType, uint64_t contentLength,
                                               std::string_view extraHeader) {
  os.print("HTTP/{}.{} {} {}\r\n", m_request.GetMajor(), m_request.GetMinor(), code, reasonText);
  if (!m_keepAlive) os << "Connection: close\r\n";
  WriteCommonHeaders(os);
  os << "Content-Type: " << contentType << "\r\n";
  // This header is left out for an empty body, which SendResponse pairs with keep-alive off.
  if (contentLength != 0) os.print("Content-Length: {}\r\n", contentLength);
  os << "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: *\r\n";
  // This CR LF ends the headers only when extraHeader is empty or ends in CR LF; for example, "X:
  // y\r\n" gives "X: y\r\n\r\n".
  os << extraHeader << "\r\n";
}

void HttpServerConnection::SendResponse(int code, std::string_view reasonText,
                                        std::string_view contentType, std::string_view content,
                                        bool copyContent, std::string_view extraHeader) {
  // Without a length the body's end is the connection's end.
  if (content.empty()) m_keepAlive = false;
  std::string bytes;
  bytes.reserve(kHeaderRoom + (copyContent ? content.size() : 0));
  StringOstream os(bytes);
  WriteResponseHeader(os, code, reasonText, contentType, content.size(), extraHeader);
  if (copyContent) bytes.append(content);
  // Captured now, because a later request may change m_keepAlive before this write completes.
  const bool closeAfter = !m_keepAlive;
  m_stream.Write(std::move(bytes), copyContent ? std::string_view() : content,
                 [this, closeAfter](uv::Error) {
                   if ((closeAfter || m_closing) && m_stream.PendingWrites() == 0) {
                     m_stream.Close();
                   } else {
                     ResumeReadingOnceDrained();
                   }
                 });
  // Answers pile up only as fast as the peer takes them.
  if (!m_closing && !m_readPaused && m_stream.QueuedBytes() > kMaxQueuedResponseBytes) {
    m_readPaused = true;
    m_stream.StopRead();
  }
}

void HttpServerConnection::ResumeReadingOnceDrained() {
  if (m_readPaused && !m_closing && !m_stream.IsClosing() &&
      m_stream.QueuedBytes() <= kMaxQueuedResponseBytes / 2) {
    m_readPaused = false;
    m_stream.StartRead();
  }
}

void HttpServerConnection::SendContent(int code, std::string_view reasonText,
                                       std::string_view contentType, std::string_view content,
                                       std::string_view extraHeader) {
  SendResponse(code, reasonText, contentType, content, true, extraHeader);
}

void HttpServerConnection::SendStaticResponse(int code, std::string_view reasonText,
                                              std::string_view contentType,
                                              std::string_view content, bool gzipped,
                                              std::string_view extraHeader) {
  if (!gzipped) {
    SendResponse(code, reasonText, contentType, content, false, extraHeader);
    return;
  }
  std::string headers("Content-Encoding: gzip\r\n");
  headers.append(extraHeader);
  SendResponse(code, reasonText, contentType, content, false, headers);
}

void HttpServerConnection::SendErrorResponse(int code, std::string_view message) {
  std::string_view reason = code == 400 ? "Bad Request" : code == 404 ? "Not Found" : "Error";
  std::string body = fmt::format("{}: Not Found!\r\n{}", code, message);
  SendContent(code, reason, "text/plain", body);
}

}  // namespace wpi
