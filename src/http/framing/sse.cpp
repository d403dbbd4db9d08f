#include "http/framing/sse.hpp"

#include <charconv>
#include <cstring>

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

// The pending event's texts were copied to carried_ at the end of the last call; they move into
// this call's slots so that everything this call hands out lives until the next one.
void SseDecoder::begin_call() {
  items_.clear();
  texts_.release_all();
  std::string& event = texts_.take();
  event.swap(carried_.event);
  event_ = event;
  std::string& data = texts_.take();
  data.swap(carried_.data);
  data_ = data;
  joined_data_ = has_data_ ? &data : nullptr;
  std::string& id = texts_.take();
  id.swap(carried_.id);
  last_id_ = id;
}

void SseDecoder::carry_pending() {
  carried_.event.assign(event_);
  carried_.data.assign(data_);
  carried_.id.assign(last_id_);
}

void SseDecoder::reset() {
  buffer_.restart();
  scanned_ = 0;
  after_cr_ = false;
  at_body_start_ = true;
  failed_ = false;
  event_ = data_ = last_id_ = {};
  joined_data_ = nullptr;
  has_data_ = false;
  retry_.reset();
  carried_ = {};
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

void SseDecoder::process_line(Line line) {
  std::string_view text = line.text;
  if (const std::size_t bad = find_invalid_utf8(text); bad != std::string_view::npos) {
    if (invalid_utf8_ == InvalidUtf8::Reject) {
      failed_ = true;
      items_.emplace_back(Error::stream(std::string(kSseUtf8ErrorPrefix) + "invalid UTF-8 sequence at byte " +
                                        std::to_string(line.offset + bad) + " of the body"));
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
  if (joined_data_ == nullptr) {
    joined_data_ = &texts_.take();
    joined_data_->assign(data_);
  }
  joined_data_->push_back('\n');
  joined_data_->append(value);
  data_ = *joined_data_;
}

void SseDecoder::dispatch() {
  if (has_data_) {
    items_.emplace_back(SseEvent{event_.empty() ? std::string_view("message") : event_, data_, last_id_, retry_});
  }
  event_ = data_ = {};
  joined_data_ = nullptr;
  has_data_ = false;
  retry_.reset();
}

}  // namespace vantor
