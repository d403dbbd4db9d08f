// Storage shared by the stream framing decoders (internal).
//
// PieceBuffer keeps the bytes received but not yet cut into items. Decoders hand out views into
// it; those stay valid until the next append(), which is the start of the decoder's next call.
// TextSlots holds texts a decoder had to build (a lossy-decoded line, joined data lines) for the
// items of one call; slots are recycled, with their capacity, at the start of the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/free_memory.hpp"
#include "util/scratch_text.hpp"

namespace vantor::detail {

// Empties `text` for the next piece as reuse_scratch does; a buffer of several MB let go of makes
// the allocator's free memory owed back once the stream is let go of (see free_memory.hpp).
inline void release_scratch(std::string& text) noexcept {
  const std::size_t held = text.capacity();
  reuse_scratch(text);
  if (text.capacity() < held) http::let_go_of_buffer(held);
}

// The most one unfinished piece of a stream (a line, an event, an array element, an event-stream
// message) may hold: a server that sends more without finishing it is refused rather than
// followed into gigabytes of memory.
inline constexpr std::size_t kMaxStreamPieceBytes = std::size_t{16} << 20;

// The stream error for a piece past that limit; `piece` names it ("A line of the stream"), `from`
// is the position of its first byte in the body.
inline Error stream_piece_too_large(std::string_view piece, std::uint64_t from) {
  return Error::stream(std::string(piece) + " exceeds the limit of " + std::to_string(kMaxStreamPieceBytes) +
                       " bytes (from byte " + std::to_string(from) + " of the body)");
}

class PieceBuffer {
 public:
  PieceBuffer() = default;
  PieceBuffer(PieceBuffer&&) noexcept = default;
  PieceBuffer& operator=(PieceBuffer&&) noexcept = default;
  ~PieceBuffer() { http::let_go_of_buffer(buffer_.capacity()); }

  // Drops what was consumed, then appends `bytes`; invalidates every view into the buffer.
  void append(std::string_view bytes) {
    if (consumed_ == buffer_.size()) {
      release_scratch(buffer_);
    } else if (buffer_.capacity() > kScratchCapacity && buffer_.size() - consumed_ < kScratchCapacity / 2) {
      // A long piece is done with and what is left of it small: moved to a buffer of its size.
      std::string rest(unconsumed());
      buffer_.swap(rest);
      release_scratch(rest);
    } else if (consumed_ > 0) {
      buffer_.erase(0, consumed_);
    }
    consumed_ = 0;
    buffer_.append(bytes);
  }

  std::string_view unconsumed() const noexcept {
    return {buffer_.data() + consumed_, buffer_.size() - consumed_};
  }
  bool empty() const noexcept { return consumed_ == buffer_.size(); }

  // Views taken before consume() stay valid: consuming only moves the start.
  void consume(std::size_t count) noexcept {
    consumed_ += count;
    offset_ += count;
  }
  void consume_all() noexcept { consume(buffer_.size() - consumed_); }
  // consume_all() for a caller done with every view into the buffer: a buffer that grew long
  // gives its memory back now rather than at the next append().
  void release_all() noexcept {
    consume_all();
    release_scratch(buffer_);
    consumed_ = 0;
  }
  // Consumes everything and counts positions from zero again, for the next body.
  void restart() noexcept {
    consumed_ = buffer_.size();
    offset_ = 0;
  }

  // The position in the whole body of the first unconsumed byte (for error texts).
  std::uint64_t offset() const noexcept { return offset_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::uint64_t offset_ = 0;
};

class TextSlots {
 public:
  TextSlots() = default;
  TextSlots(TextSlots&&) noexcept = default;
  TextSlots& operator=(TextSlots&&) noexcept = default;
  ~TextSlots() {
    for (auto& slot : slots_) {
      if (slot) http::let_go_of_buffer(slot->capacity());
    }
  }

  // An empty text that stays in place (each slot is a block of its own) until release_all().
  // Slots are made on first use, so a decoder that never builds a text holds no memory for them.
  std::string& take() {
    if (used_ == slots_.size()) slots_.push_back(std::make_unique<std::string>());
    std::string& slot = *slots_[used_++];
    slot.clear();
    return slot;
  }
  // Slots that grew long give their memory back: the next texts are most likely short.
  void release_all() noexcept {
    for (std::size_t i = 0; i < used_; ++i) release_scratch(*slots_[i]);
    used_ = 0;
  }
  // release_all() for a decoder that waits for its next piece: every text's memory goes back
  // (the slots stay, to be filled again).
  void free_all() noexcept {
    for (auto& slot : slots_) {
      const std::size_t held = slot->capacity();
      std::string().swap(*slot);
      http::let_go_of_buffer(held);
    }
    used_ = 0;
  }

 private:
  std::vector<std::unique_ptr<std::string>> slots_;
  std::size_t used_ = 0;
};

}  // namespace vantor::detail
