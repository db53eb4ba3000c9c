/*
 * Keeps a growable array of trivially copyable elements in a fixed array inside the owning object,
 * and moves it to malloc'd memory once that array fills. SmallVector<T, N> owns the inline array
 * and passes its address and N to SmallVectorImpl, which does all the work, so functions can take
 * a SmallVectorImpl<T>& of any inline size. SmallString adds a string_view over its chars. Growth
 * goes only through reserve(), and the storage never shrinks or returns to the inline array.
 */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace wpi {

// A growable array of trivially copyable elements whose first elements live in room the owner
// provides (usually on the stack); it moves to the heap only when that room runs out.
template <typename T>
class SmallVectorImpl {
  // Elements are moved with memcpy and are never constructed or destroyed, which only such types
  // allow.
  static_assert(std::is_trivially_copyable_v<T>, "SmallVector holds plain bytes only");

 public:
  SmallVectorImpl(const SmallVectorImpl&) = delete;
  SmallVectorImpl& operator=(const SmallVectorImpl&) = delete;

  T* data() { return begin_; }
  const T* data() const { return begin_; }
  T* begin() { return begin_; }
  T* end() { return begin_ + size_; }
  const T* begin() const { return begin_; }
  const T* end() const { return begin_ + size_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool isSmall() const { return begin_ == inlineRoom_; }
  // Keeps the capacity and any heap block.
  void clear() { size_ = 0; }
  T& operator[](size_t i) { return begin_[i]; }
  const T& operator[](size_t i) const { return begin_[i]; }

  void push_back(T value) {
    reserve(size_ + 1);
    begin_[size_++] = value;
  }

  void append(const T* first, size_t count) {
    if (count == 0) return;
    reserve(size_ + count);
    std::memcpy(begin_ + size_, first, count * sizeof(T));
    size_ += count;
  }

  void reserve(size_t wanted) {
    if (wanted <= capacity_) return;
    // Doubles, or jumps straight to the request when doubling is short: capacity 4 with wanted 5
    // gives 8, while capacity 4 with wanted 13 gives 13.
    size_t grown = capacity_ * 2 > wanted ? capacity_ * 2 : wanted;
    void* heap = std::malloc(grown * sizeof(T));
    if (heap == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(heap, begin_, size_ * sizeof(T));
    // Only a heap block is freed; the inline array belongs to the SmallVector.
    if (!isSmall()) std::free(begin_);
    begin_ = static_cast<T*>(heap);
    capacity_ = grown;
  }

 protected:
  SmallVectorImpl(T* inlineRoom, size_t inlineCapacity)
      : begin_(inlineRoom), inlineRoom_(inlineRoom), capacity_(inlineCapacity) {}
  ~SmallVectorImpl() {
    if (!isSmall()) std::free(begin_);
  }

 private:
  T* begin_;
  T* inlineRoom_;
  size_t size_ = 0;
  size_t capacity_;
};

template <typename T, size_t N>
class SmallVector : public SmallVectorImpl<T> {
 public:
  SmallVector() : SmallVectorImpl<T>(room_, N) {}

 private:
  T room_[N];
};

// A SmallVector of characters that can be read as a string.
template <size_t N>
class SmallString : public SmallVector<char, N> {
 public:
  std::string_view str() const { return {this->data(), this->size()}; }
};

}  // namespace wpi
