#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "SmallVector.h"

namespace wpi {

// An output stream that hands every write straight to its sink: no buffering of its own, so a
// page stream's buffer always holds the whole text and a console line is out once written.
class raw_ostream {
 public:
  raw_ostream() = default;
  raw_ostream(const raw_ostream&) = delete;
  raw_ostream& operator=(const raw_ostream&) = delete;
  virtual ~raw_ostream() = default;

  raw_ostream& write(const char* data, size_t size) {
    if (size != 0) WriteImpl(data, size);
    return *this;
  }
  raw_ostream& operator<<(std::string_view text) { return write(text.data(), text.size()); }
  raw_ostream& operator<<(const char* text) { return *this << std::string_view(text); }
  raw_ostream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  raw_ostream& operator<<(char c) { return write(&c, 1); }
  raw_ostream& operator<<(int value) { return print("{}", value); }
  raw_ostream& operator<<(unsigned value) { return print("{}", value); }
  raw_ostream& operator<<(long value) { return print("{}", value); }
  raw_ostream& operator<<(unsigned long value) { return print("{}", value); }
  raw_ostream& operator<<(long long value) { return print("{}", value); }
  raw_ostream& operator<<(unsigned long long value) { return print("{}", value); }

  // Formats with fmt into a small stack buffer, then writes the result once.
  template <typename... Args>
  raw_ostream& print(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
    return write(text.data(), text.size());
  }

  virtual void flush() {}

 protected:
  virtual void WriteImpl(const char* data, size_t size) = 0;
};

// Writes into a caller-owned growable buffer.
class raw_svector_ostream : public raw_ostream {
 public:
  explicit raw_svector_ostream(SmallVectorImpl<char>& buffer) : buffer_(buffer) {}
  std::string_view str() const { return {buffer_.data(), buffer_.size()}; }

 private:
  void WriteImpl(const char* data, size_t size) override { buffer_.append(data, size); }
  SmallVectorImpl<char>& buffer_;
};

// Writes to a file descriptor. Unbuffered: each write reaches the descriptor before it returns.
class raw_fd_ostream : public raw_ostream {
 public:
  raw_fd_ostream(int fd, bool shouldClose);
  ~raw_fd_ostream() override;

 private:
  void WriteImpl(const char* data, size_t size) override;
  int fd_;
  bool shouldClose_;
};

// The process-wide unbuffered stream on descriptor 2 that the console lines of the device
// manager share.
raw_ostream& errs();

}  // namespace wpi
