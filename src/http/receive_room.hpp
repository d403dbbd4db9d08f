// How a streamed reply's bytes are held for its reader between curl's writes and the reader's asks,
// decided from the bytes that arrive and whether the reader is waiting, and nothing else: what a
// waiting reader gets as one piece, what waits unread (joined into pieces), when receiving pauses
// and when it resumes. The engine makes the curl calls these decisions ask for. Internal to the
// HTTP layer.
//
//   ReceiveRoom::Arrival arrival = room.arrive(bytes, reader_waiting);
//   if (arrival.new_handover) { /* deliver room.take_handover() once this stretch of work ends */ }
//   if (arrival.pause) { /* pause receiving; room.set_paused(whether that worked) */ }
//   ...
//   if (auto piece = room.take_unread()) { /* the reader's answer */ }
//   else if (room.resume_on_ask()) { /* resume receiving */ }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::http::detail {

// How much of a streamed reply is held for its reader. `high_water`: once this much waits unread,
// receiving pauses until the reader asks again (the rest waits in the kernel; curl keeps only
// what remains of a read that brought many chunks). `piece_bytes`: what arrives while the reader
// waits, and what waits unread, is joined into pieces of up to this size (a larger write stays
// whole); once the waiting reader's piece could take no further read, receiving pauses too, until
// it asks again. `receive_buffer`: curl's receive buffer (what one read brings at most), which
// each paused stream keeps besides what waits unread.
struct StreamRoom {
  std::size_t high_water;
  std::size_t piece_bytes;
  long receive_buffer;

  bool joins_another_read(std::size_t piece) const noexcept {
    return piece + static_cast<std::size_t>(receive_buffer) <= piece_bytes;
  }
};

class ReceiveRoom {
 public:
  // What the engine does about bytes that arrived.
  struct Arrival {
    bool new_handover = false;  // a piece for the waiting reader was started: hand it over
    bool pause = false;         // pause receiving now
  };

  // The room's sizes; set before the first arrival.
  void set_room(const StreamRoom& room) noexcept { room_ = &room; }

  // `bytes` came in (never empty); `reader_waiting`: the reader asked and has no answer yet.
  Arrival arrive(std::string_view bytes, bool reader_waiting);

  bool has_handover() const noexcept { return !handover_.empty(); }
  // The waiting reader's piece, moved out.
  std::string take_handover() noexcept;

  bool has_unread() const noexcept { return !unread_.empty(); }
  // The oldest piece no reader was waiting for. Receiving stays paused: the reader is busy with
  // this piece, and reading on would only leave the next one waiting unread; its next ask resumes.
  std::optional<std::string> take_unread();

  bool paused() const noexcept { return paused_; }
  // Whether the pause an arrival asked for took effect.
  void set_paused(bool paused) noexcept { paused_ = paused; }
  // The reader asks and finds nothing unread: true when receiving was paused and is to resume now.
  bool resume_on_ask() noexcept;

  // Drops everything held (the transfer failed).
  void clear() noexcept;

 private:
  const StreamRoom* room_ = nullptr;
  // A streamed reply's bytes for the reader that waits now, handed to it in one piece when the
  // engine's current stretch of work ends (what one readiness of the socket brought).
  std::string handover_;
  std::vector<std::string> unread_;  // pieces not yet asked for, oldest first
  std::size_t unread_bytes_ = 0;
  bool paused_ = false;
};

}  // namespace vantor::http::detail
