#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wpi::sig {

namespace detail {

struct Disconnectable {
  virtual ~Disconnectable() = default;
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
};
}  // namespace detail

// A handle on one connected slot; disconnect() stops further calls. Dropping the handle keeps
// the slot connected.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::weak_ptr<detail::Disconnectable> entry) : entry_(std::move(entry)) {}
  void disconnect() {
    if (auto entry = entry_.lock()) entry->Disconnect();
  }
  bool connected() const {
    auto entry = entry_.lock();
    return entry && entry->Connected();
  }

 private:
  std::weak_ptr<detail::Disconnectable> entry_;
};

// A list of slots called in connection order. Single-threaded: connect, disconnect and emit on
// one thread (the loop thread for every signal of the kit). A slot connected during an emission
// is first called by the next one; a slot may disconnect itself or others while being called.
template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  Connection connect(Slot slot) {
    auto entry = std::make_shared<Entry>(std::move(slot));
    slots_.push_back(entry);
    return Connection(entry);
  }

  void disconnect_all() {
    for (auto& entry : slots_) entry->connected = false;
    slots_.clear();
  }

  bool empty() const { return slots_.empty(); }

  void operator()(Args... args) {
    const size_t count = slots_.size();
    bool sawDisconnected = false;
    for (size_t i = 0; i < count && i < slots_.size(); ++i) {
      // Hold the entry so a slot that clears this signal does not destroy itself mid-call.
      std::shared_ptr<Entry> entry = slots_[i];
      if (entry->connected) {
        entry->slot(args...);
      } else {
        sawDisconnected = true;
      }
    }
    if (sawDisconnected) {
      std::erase_if(slots_, [](const std::shared_ptr<Entry>& e) { return !e->connected; });
    }
  }

 private:
  struct Entry : detail::Disconnectable {
    explicit Entry(Slot f) : slot(std::move(f)) {}
    void Disconnect() override { connected = false; }
    bool Connected() const override { return connected; }
    Slot slot;
    bool connected = true;
  };

  std::vector<std::shared_ptr<Entry>> slots_;
};

}  // namespace wpi::sig
