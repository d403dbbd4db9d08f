// A first-in first-out queue over storage it keeps: once it has held as many values at once, it
// allocates no more, where a deque allocates and frees a block for every few values that pass.
// A taken value's slot keeps the moved-from value until it is reused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace vantor {

template <class T>
class RingQueue {
 public:
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return (*this)[count_ - 1]; }
  const T& back() const { return (*this)[count_ - 1]; }
  T& operator[](std::size_t i) { return slots_[slot(i)]; }
  const T& operator[](std::size_t i) const { return slots_[slot(i)]; }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (count_ < slots_.size()) {
      T& free = slots_[slot(count_)];
      free = T(std::forward<Args>(args)...);
      ++count_;
      return free;
    }
    // Full: the values go back into order from the first slot, and the storage grows at its end.
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    head_ = 0;
    ++count_;
    return slots_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(T value) { emplace_back(std::move(value)); }

  void pop_front() {
    head_ = slot(1);
    if (--count_ == 0) head_ = 0;
  }
  void clear() noexcept {
    slots_.clear();  // the storage stays
    head_ = count_ = 0;
  }

  // Front to back.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    const_iterator(const RingQueue* queue, std::size_t i) : queue_(queue), i_(i) {}
    reference operator*() const { return (*queue_)[i_]; }
    pointer operator->() const { return &(*queue_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const RingQueue* queue_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

 private:
  std::size_t slot(std::size_t i) const noexcept {
    const std::size_t at = head_ + i;
    return at < slots_.size() ? at : at - slots_.size();
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vantor
