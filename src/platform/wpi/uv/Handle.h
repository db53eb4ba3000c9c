#pragma once

#include <memory>

#include <uv.h>

#include "wpi/Signal.h"
#include "wpi/uv/Error.h"
#include "wpi/uv/Loop.h"

namespace wpi::uv {

// Base of every libuv handle of the kit. A handle owns itself from creation until libuv has
// finished closing it, so nobody has to keep a reference to a listener or an accepted stream;
// the loop releases it after Close().
class Handle : public std::enable_shared_from_this<Handle> {
 public:
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  virtual ~Handle() = default;

  // Starts closing; `closed` fires on a later loop turn, then the handle lets go of itself and of
  // its user data. A second call does nothing.
  void Close();
  bool IsClosing() const { return closing_; }

  Loop& GetLoopRef() const { return Loop::FromRaw(GetRawHandle()->loop); }

  // The user-data slot: keeps a shared object alive as long as the handle.
  template <typename T>
  void SetData(std::shared_ptr<T> data) {
    data_ = std::move(data);
  }
  template <typename T = void>
  std::shared_ptr<T> GetData() const {
    return std::static_pointer_cast<T>(data_);
  }

  // Emits a failure on `error`.
  void ReportError(int code) { error(Error(code)); }

  sig::Signal<Error> error;
  sig::Signal<> closed;

  virtual uv_handle_t* GetRawHandle() const = 0;

  // The kit's handle behind a raw libuv handle, or null for a handle of someone else.
  static Handle* FromRaw(uv_handle_t* raw);

 protected:
  Handle() = default;
  // Marks the raw handle as ours and takes ownership of this object; call once libuv has
  // initialised the raw handle.
  void Adopt(std::shared_ptr<Handle> self);

 private:
  static void OnClosed(uv_handle_t* raw);

  std::shared_ptr<Handle> self_;
  std::shared_ptr<void> data_;
  bool closing_ = false;
};

}  // namespace wpi::uv
