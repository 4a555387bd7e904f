// A growable array of plain records on the exiting allocator: running out of memory ends the
// process with the library's message instead of throwing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "utility/checked_alloc.h"

// Holds trivially copyable records in one heap block that is grown with realloc, so growth moves
// raw bytes and runs no constructor or destructor of a record. push_back and append go through
// reserve before they write, and a growth may move the block, which ends the life of earlier
// pointers and references into it. The block has one owner: a move empties the source, and release
// gives the block away.
template <typename T>
class pod_array {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  pod_array() = default;
  pod_array(const pod_array &) = delete;
  pod_array &operator=(const pod_array &) = delete;
  pod_array(pod_array &&other) noexcept : items_(other.items_), size_(other.size_), cap_(other.cap_) {
    other.items_ = nullptr;
    other.size_ = other.cap_ = 0;
  }
  pod_array &operator=(pod_array &&other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = other.items_;
      size_ = other.size_;
      cap_ = other.cap_;
      other.items_ = nullptr;
      other.size_ = other.cap_ = 0;
    }
    return *this;
  }
  ~pod_array() { std::free(items_); }

  void reserve(std::size_t wanted) {
    if (wanted <= cap_) return;
    items_ = static_cast<T *>(realloc_or_exit(items_, wanted * sizeof(T)));
    cap_ = wanted;
  }
  void push_back(const T &item) {
    // Capacity doubles from a floor of 16, so a run of pushes goes 16, 32, 64; append, by
    // contrast, reserves exactly the size it needs.
    if (size_ == cap_) reserve(cap_ < 16 ? 16 : cap_ * 2);
    items_[size_++] = item;
  }
  void pop_back() { --size_; }
  void append(const T *from, std::size_t count) {
    reserve(size_ + count);
    // An empty array given no records may have null on both sides, which memcpy does not allow
    // even for zero bytes.
    if (count != 0) std::memcpy(items_ + size_, from, count * sizeof(T));
    size_ += count;
  }
  T &back() { return items_[size_ - 1]; }
  const T &back() const { return items_[size_ - 1]; }
  T &operator[](std::size_t i) { return items_[i]; }
  const T &operator[](std::size_t i) const { return items_[i]; }
  T *data() { return items_; }
  const T *data() const { return items_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *begin() { return items_; }
  T *end() { return items_ + size_; }
  const T *begin() const { return items_; }
  const T *end() const { return items_ + size_; }
  // Hands the storage to the caller, who frees it.
  T *release() {
    T *items = items_;
    items_ = nullptr;
    size_ = cap_ = 0;
    return items;
  }

 private:
  T *items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};
