#pragma once

#include <uv.h>

namespace wpi::uv {

// A libuv error code (negative), or 0 for success.
class Error {
 public:
  Error() = default;
  explicit Error(int code) : code_(code) {}
  explicit operator bool() const { return code_ != 0; }
  int code() const { return code_; }
  const char* name() const { return uv_err_name(code_); }
  const char* str() const { return uv_strerror(code_); }

 private:
  int code_ = 0;
};

}  // namespace wpi::uv
