/*
 * Adapts http_parser's C callbacks to the object's signals, reaching the object through
 * parser_.data. URL and header pieces may arrive over several callbacks, so they are gathered in
 * bounded buffers while last_ records which field is open. The whole string is emitted when a
 * different kind of field starts or the headers end.
 */
#include "wpi/HttpParser.h"

#include <climits>

namespace wpi {

HttpParser::HttpParser(Type type) {
  http_parser_init(&parser_, static_cast<http_parser_type>(type));
  parser_.data = this;
  settings_.on_message_begin = &HttpParser::OnMessageBegin;
  settings_.on_url = &HttpParser::OnUrl;
  settings_.on_header_field = &HttpParser::OnHeaderField;
  settings_.on_header_value = &HttpParser::OnHeaderValue;
  settings_.on_headers_complete = &HttpParser::OnHeadersComplete;
  settings_.on_body = &HttpParser::OnBody;
  settings_.on_message_complete = &HttpParser::OnMessageComplete;
}

size_t HttpParser::Execute(std::string_view in) {
  // An errored or paused parser takes nothing, so the caller sees 0.
  if (GetError() != HPE_OK) return 0;
  return http_parser_execute(&parser_, &settings_, in.data(), in.size());
}

// Gathers a piece of a URL, header name or value; a non-zero result makes the parser fail.
int HttpParser::Append(SmallVectorImpl<char>& to, const char* at, size_t length) {
  // For example, 1000 bytes held plus a 30-byte piece gives 1030, which is over 1024 and fails.
  if (to.size() + length > kMaxFieldLength) return 1;
  to.append(at, length);
  return 0;
}

void HttpParser::EmitUrl() {
  last_ = Field::kNone;
  url(url_.str());
}

void HttpParser::EmitPendingHeader() {
  last_ = Field::kNone;
  header(name_.str(), value_.str());
  name_.clear();
  value_.clear();
}

int HttpParser::OnMessageBegin(http_parser* p) {
  HttpParser& self = Self(p);
  self.url_.clear();
  self.name_.clear();
  self.value_.clear();
  self.last_ = Field::kNone;
  self.bodyLength_ = 0;
  self.messageBegin();
  return 0;
}

int HttpParser::OnUrl(http_parser* p, const char* at, size_t length) {
  HttpParser& self = Self(p);
  self.last_ = Field::kUrl;
  return Append(self.url_, at, length);
}

int HttpParser::OnHeaderField(http_parser* p, const char* at, size_t length) {
  HttpParser& self = Self(p);
  // A new header name closes the URL or the previous header's value, which only now are complete.
  if (self.last_ == Field::kUrl) self.EmitUrl();
  if (self.last_ == Field::kValue) self.EmitPendingHeader();
  self.last_ = Field::kName;
  return Append(self.name_, at, length);
}

int HttpParser::OnHeaderValue(http_parser* p, const char* at, size_t length) {
  HttpParser& self = Self(p);
  // A value piece may follow another, so it is emitted only when the next name or the end of the
  // headers arrives.
  self.last_ = Field::kValue;
  return Append(self.value_, at, length);
}

int HttpParser::OnHeadersComplete(http_parser* p) {
  HttpParser& self = Self(p);
  if (self.last_ == Field::kUrl) self.EmitUrl();
  if (self.last_ == Field::kValue) self.EmitPendingHeader();
  // A declared length over the bound fails before any of the body is read.
  if (p->content_length != ULLONG_MAX && p->content_length > kMaxBodyLength) return -1;
  self.headersComplete(self.ShouldKeepAlive());
  return 0;
}

int HttpParser::OnBody(http_parser* p, const char* at, size_t length) {
  HttpParser& self = Self(p);
  // A running count also bounds bodies with no declared length, such as chunked ones: 65536 bytes
  // pass and 65537 fail.
  self.bodyLength_ += length;
  if (self.bodyLength_ > kMaxBodyLength) return 1;
  self.body(std::string_view(at, length), http_body_is_final(p) != 0);
  return 0;
}

int HttpParser::OnMessageComplete(http_parser* p) {
  HttpParser& self = Self(p);
  self.messageComplete(self.ShouldKeepAlive());
  return 0;
}

}  // namespace wpi
