// A streamed reply's bytes between curl's writes and the reader's asks (see receive_room.hpp).
#include "http/receive_room.hpp"

#include <algorithm>
#include <utility>

namespace vantor::http::detail {

namespace {

// A piece starting with `bytes`, with room for the writes that may join it, so that joining never
// copies what it holds already.
std::string new_piece(std::string_view bytes, const StreamRoom& room) {
  std::string piece;
  piece.reserve(std::max(bytes.size(), room.piece_bytes));
  piece.append(bytes);
  return piece;
}

}  // namespace

ReceiveRoom::Arrival ReceiveRoom::arrive(std::string_view bytes, bool reader_waiting) {
  const StreamRoom& room = *room_;
  Arrival arrival;
  // While the reader waits, what comes is its piece, joined up to the piece size; it gets it when
  // this stretch of engine work ends. Only what comes beyond that waits unread.
  if (reader_waiting && unread_.empty() && (handover_.empty() || handover_.size() + bytes.size() <= room.piece_bytes)) {
    if (handover_.empty()) {
      handover_ = new_piece(bytes, room);
      arrival.new_handover = true;
    } else {
      handover_.append(bytes);
    }
    // A piece that the next read could not join is all the reader takes in this step. What would
    // be read next would only wait unread, beside the items this piece decodes into, until the
    // reader asks again; the kernel keeps it as well, outside the process, and the reader's next
    // ask reads it at once.
    arrival.pause = !room.joins_another_read(handover_.size());
    return arrival;
  }
  // Pieces that come while the reader is busy are joined, so that it catches up in few steps.
  if (!unread_.empty() && unread_.back().size() + bytes.size() <= room.piece_bytes)
    unread_.back().append(bytes);
  else
    unread_.push_back(new_piece(bytes, room));
  unread_bytes_ += bytes.size();
  arrival.pause = unread_bytes_ >= room.high_water;
  return arrival;
}

std::string ReceiveRoom::take_handover() noexcept {
  std::string piece = std::move(handover_);
  handover_.clear();
  return piece;
}

std::optional<std::string> ReceiveRoom::take_unread() {
  if (unread_.empty()) return std::nullopt;
  std::string piece = std::move(unread_.front());
  unread_.erase(unread_.begin());
  unread_bytes_ -= piece.size();
  return piece;
}

bool ReceiveRoom::resume_on_ask() noexcept {
  if (!paused_ || !unread_.empty()) return false;
  paused_ = false;
  return true;
}

void ReceiveRoom::clear() noexcept {
  handover_.clear();
  unread_.clear();
  unread_bytes_ = 0;
}

}  // namespace vantor::http::detail
