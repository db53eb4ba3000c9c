/*
 * Validates JSON by recursive descent over a borrowed view: Value dispatches on a value's first
 * byte to Container, String, Word or Number, each returning the offset just past what it read or
 * npos, and Container calls Value again for every element. depth_ counts nested Value calls across
 * that recursion, and nesting deeper than kMaxDepth gives npos instead of more recursion.
 * IsOneValue checks a whole text; Value checks one value at a given offset inside it.
 */
#pragma once

#include <cstddef>
#include <string_view>

namespace ztk::fuzz {

// A strict reader of one JSON text (RFC 8259 grammar; bytes of 0x80 and above pass inside
// strings unchecked). Returns the length of the value that starts at `at`, or npos when the
// text there is not JSON.
class JsonCheck {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // Only the view is kept, so the text must outlive this object.
  explicit JsonCheck(std::string_view text) : text_(text) {}

  // True when the whole text is exactly one JSON value.
  bool IsOneValue() {
    // Whitespace may surround the value, but nothing else may follow: in "1 2" Value ends at 1 and
    // SkipSpace stops at 2, not at the length 3.
    size_t end = Value(SkipSpace(0));
    return end != npos && SkipSpace(end) == text_.size();
  }

  // The end of the value that begins at `at`, or npos.
  size_t Value(size_t at) {
    if (at >= text_.size() || ++depth_ > kMaxDepth) return npos;
    size_t end = npos;
    switch (text_[at]) {
      case '{':
        end = Container(at, '}', true);
        break;
      case '[':
        end = Container(at, ']', false);
        break;
      case '"':
        end = String(at);
        break;
      case 't':
        end = Word(at, "true");
        break;
      case 'f':
        end = Word(at, "false");
        break;
      case 'n':
        end = Word(at, "null");
        break;
      default:
        // Anything not matched above, including a minus sign or a digit, goes to Number, which
        // rejects every other byte.
        end = Number(at);
        break;
    }
    --depth_;
    return end;
  }

 private:
  static constexpr int kMaxDepth = 64;

  size_t SkipSpace(size_t at) const {
    while (at < text_.size() &&
           (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
      ++at;
    }
    return at;
  }

  size_t Container(size_t at, char close, bool isObject) {
    at = SkipSpace(at + 1);
    // An empty container closes at once; after a comma another value is required, so "[1,]" fails
    // when Value meets the bracket.
    if (at < text_.size() && text_[at] == close) return at + 1;
    for (;;) {
      if (isObject) {
        if (at >= text_.size() || text_[at] != '"') return npos;
        at = String(at);
        if (at == npos) return npos;
        at = SkipSpace(at);
        if (at >= text_.size() || text_[at] != ':') return npos;
        at = SkipSpace(at + 1);
      }
      at = Value(at);
      if (at == npos) return npos;
      at = SkipSpace(at);
      if (at >= text_.size()) return npos;
      if (text_[at] == close) return at + 1;
      if (text_[at] != ',') return npos;
      at = SkipSpace(at + 1);
    }
  }

  size_t String(size_t at) const {
    for (++at; at < text_.size(); ++at) {
      unsigned char c = static_cast<unsigned char>(text_[at]);
      if (c == '"') return at + 1;
      // Unescaped control characters below 0x20 are not allowed inside a string.
      if (c < 0x20) return npos;
      if (c != '\\') continue;
      if (++at >= text_.size()) return npos;
      char escaped = text_[at];
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i) {
          if (++at >= text_.size() || !IsHexDigit(text_[at])) return npos;
        }
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return npos;
      }
    }
    return npos;
  }

  size_t Word(size_t at, std::string_view word) const {
    // Only a prefix is compared: for "trueX" this returns the offset of X, and the enclosing check
    // then rejects X.
    return text_.substr(at).starts_with(word) ? at + word.size() : npos;
  }

  size_t Number(size_t at) const {
    if (at < text_.size() && text_[at] == '-') ++at;
    if (at >= text_.size() || !IsDigit(text_[at])) return npos;
    // A leading zero ends the integer part, so in "012" the number ends after the 0 and the caller
    // rejects the 1.
    if (text_[at] == '0') {
      ++at;
    } else {
      at = Digits(at);
    }
    if (at < text_.size() && text_[at] == '.') {
      // A fraction or exponent needs at least one digit, so "1." and "1e+" return npos.
      if (at + 1 >= text_.size() || !IsDigit(text_[at + 1])) return npos;
      at = Digits(at + 1);
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
      ++at;
      if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
      if (at >= text_.size() || !IsDigit(text_[at])) return npos;
      at = Digits(at);
    }
    return at;
  }

  size_t Digits(size_t at) const {
    while (at < text_.size() && IsDigit(text_[at])) ++at;
    return at;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  std::string_view text_;
  int depth_ = 0;
};

}  // namespace ztk::fuzz
