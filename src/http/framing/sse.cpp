#include "http/framing/sse.hpp"

#include <charconv>
#include <cstring>

#include "util/scratch_text.hpp"
#include "util/utf8.hpp"

namespace vantor {

Error sse_transport_error(const Error& transport_error) {
  return Error::stream(std::string(kSseTransportErrorPrefix) + transport_error.message());
}

std::span<const Result<SseEvent>> SseDecoder::feed(std::string_view bytes) {
  begin_call();
  if (!failed_) {
    buffer_.append(bytes);
    if (skip_byte_order_mark(false)) {
      while (!failed_) {
        const std::optional<Line> line = next_line();
        if (!line) break;
        process_line(*line);
      }
    }
    // The event's data so far and the line still arriving.
    if (!failed_) refuse_past_limit(data_.size() + buffer_.unconsumed().size(), buffer_.offset());
  }
  carry_pending();
  return items_;
}

std::optional<Result<SseEvent>> SseDecoder::finish() {
  begin_call();
  std::optional<Result<SseEvent>> last;
  if (!failed_) {
    skip_byte_order_mark(true);
    while (!failed_) {  // nothing is left unread after feed() but a line without its line end
      const std::optional<Line> line = next_line();
      if (!line) break;
      process_line(*line);
    }
    const std::string_view rest = buffer_.unconsumed();
    if (!failed_ && !rest.empty()) process_line({rest, buffer_.offset()});
    if (!failed_) dispatch();
    if (!items_.empty()) last.emplace(std::move(items_.front()));
  }
  reset();
  return last;
}

// The texts retired during the last call are free again: its items are no longer read.
void SseDecoder::begin_call() {
  items_.clear();
  texts_.release_all();
  for (Store& store : retired_) {
    detail::release_scratch(*store);
    spare_.push_back(std::move(store));
  }
  retired_.clear();
}

bool SseDecoder::holds(const Store& store, std::string_view view) const noexcept {
  return store && !store->empty() && view.data() == store->data() && view.size() == store->size();
}

// Sets `store` aside (with what views of this call's items see in it) and gives it an empty string.
void SseDecoder::retire(Store& store) {
  if (store && !store->empty()) retired_.push_back(std::move(store));
  if (store) return;  // an empty one serves as it is
  if (spare_.empty()) {
    store = std::make_unique<std::string>();
  } else {
    store = std::move(spare_.back());
    spare_.pop_back();
    store->clear();
  }
}

// Makes `view` live in `store` past this call.
void SseDecoder::keep(std::string_view& view, Store& store) {
  if (view.empty()) {
    view = {};
    return;
  }
  if (holds(store, view)) return;
  retire(store);
  store->assign(view);
  view = *store;
}

void SseDecoder::carry_pending() {
  keep(event_, carried_.event);
  keep(data_, carried_.data);
  keep(last_id_, carried_.id);
}

void SseDecoder::reset() {
  buffer_.restart();
  scanned_ = 0;
  after_cr_ = false;
  at_body_start_ = true;
  failed_ = false;
  event_ = data_ = last_id_ = {};
  has_data_ = false;
  retry_.reset();
  // The item finish() returns may point into these: they are retired, not cleared.
  retire(carried_.event);
  retire(carried_.data);
  retire(carried_.id);
}

// Returns false while the body so far could still be the start of a byte-order mark.
bool SseDecoder::skip_byte_order_mark(bool at_end) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (!at_body_start_) return true;
  const std::string_view rest = buffer_.unconsumed();
  if (!at_end && rest.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(rest)) return false;
  at_body_start_ = false;
  if (rest.starts_with(kByteOrderMark)) buffer_.consume(kByteOrderMark.size());
  return true;
}

std::optional<SseDecoder::Line> SseDecoder::next_line() {
  std::string_view rest = buffer_.unconsumed();
  if (after_cr_) {
    if (rest.empty()) return std::nullopt;
    if (rest.front() == '\n') {
      buffer_.consume(1);
      rest.remove_prefix(1);
    }
    after_cr_ = false;
  }
  const char* base = rest.data();
  const std::size_t size = rest.size();
  const void* lf = std::memchr(base + scanned_, '\n', size - scanned_);
  const std::size_t limit = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : size;
  const void* cr = std::memchr(base + scanned_, '\r', limit - scanned_);
  std::size_t end;
  std::size_t terminator = 1;
  if (cr) {
    end = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    if (end + 1 == size) {
      after_cr_ = true;  // a "\n" may still arrive in the next piece
    } else if (base[end + 1] == '\n') {
      terminator = 2;
    }
  } else if (lf) {
    end = limit;
  } else {
    scanned_ = size;
    return std::nullopt;
  }
  const Line line{rest.substr(0, end), buffer_.offset()};
  buffer_.consume(end + terminator);
  scanned_ = 0;
  return line;
}

// Refuses an event that holds `size` bytes; true when it did.
bool SseDecoder::refuse_past_limit(std::size_t size, std::uint64_t from) {
  if (size <= detail::kMaxStreamPieceBytes) return false;
  failed_ = true;
  items_.emplace_back(detail::stream_piece_too_large("A server-sent event", from));
  buffer_.consume_all();  // its memory stays: this call's items may point into it
  event_ = data_ = last_id_ = {};
  has_data_ = false;
  return true;
}

void SseDecoder::process_line(Line line) {
  if (refuse_past_limit(data_.size() + line.text.size(), line.offset)) return;
  std::string_view text = line.text;
  if (const std::size_t bad = find_invalid_utf8(text); bad != std::string_view::npos) {
    if (invalid_utf8_ == InvalidUtf8::Reject) {
      failed_ = true;
      // Appended in place: GCC 12 takes the move of a short temporary in `string + "..."` for an
      // out-of-bounds copy (-Warray-bounds).
      std::string message(kSseUtf8ErrorPrefix);
      message += "invalid UTF-8 sequence at byte ";
      message += std::to_string(line.offset + bad);
      message += " of the body";
      items_.emplace_back(Error::stream(std::move(message)));
      return;
    }
    std::string& decoded = texts_.take();
    append_utf8_lossy(decoded, text);
    text = decoded;
  }
  if (text.empty()) {
    dispatch();
    return;
  }
  if (text.front() == ':') return;  // comment
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    process_field(text, {});
    return;
  }
  std::string_view value = text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  process_field(text.substr(0, colon), value);
}

void SseDecoder::process_field(std::string_view field, std::string_view value) {
  if (field == "data") {
    append_data(value);
  } else if (field == "event") {
    event_ = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = value;
  } else if (field == "retry") {
    const bool digits_only = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    std::int64_t milliseconds = 0;
    if (digits_only &&
        std::from_chars(value.data(), value.data() + value.size(), milliseconds).ec == std::errc{}) {
      retry_ = std::chrono::milliseconds(milliseconds);
    }
  }
}

void SseDecoder::append_data(std::string_view value) {
  if (!has_data_) {
    has_data_ = true;
    data_ = value;
    return;
  }
  Store& joined = carried_.data;
  if (!holds(joined, data_)) {
    retire(joined);
    joined->assign(data_);
  }
  joined->push_back('\n');
  joined->append(value);
  data_ = *joined;
}

void SseDecoder::dispatch() {
  if (has_data_) {
    items_.emplace_back(SseEvent{event_.empty() ? std::string_view("message") : event_, data_, last_id_, retry_});
    // The joined data went out with the item; the next event joins in another string.
    if (holds(carried_.data, data_)) retire(carried_.data);
  }
  event_ = data_ = {};
  has_data_ = false;
  retry_.reset();
}

}  // namespace vantor
