#include "http/framing/event_stream.hpp"

#include <string>

#include <boost/crc.hpp>

namespace vantor {
namespace {

constexpr std::size_t kPreludeBytes = 12;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kMinimumMessageBytes = kPreludeBytes + kChecksumBytes;

std::uint64_t read_big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t crc32(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

std::int64_t as_signed(std::uint64_t value, std::size_t width) {
  const unsigned bits = static_cast<unsigned>(width * 8);
  if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~std::uint64_t{0} << bits;
  return static_cast<std::int64_t>(value);
}

// Parses the header block; false when it is malformed (a value overrunning the block, an
// unknown value type, an empty name).
bool parse_headers(std::string_view block, std::vector<EventStreamHeader>& out) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t name_length = static_cast<unsigned char>(block[at++]);
    if (name_length == 0 || at + name_length + 1 > block.size()) return false;
    EventStreamHeader header;
    header.name = block.substr(at, name_length);
    at += name_length;
    const auto type = static_cast<unsigned char>(block[at++]);
    if (type > static_cast<unsigned char>(EventStreamValueType::Uuid)) return false;
    header.type = static_cast<EventStreamValueType>(type);
    auto fixed = [&](std::size_t width) {
      if (at + width > block.size()) return false;
      header.number = as_signed(read_big_endian(block, at, width), width);
      at += width;
      return true;
    };
    switch (header.type) {
      case EventStreamValueType::BoolTrue: header.number = 1; break;
      case EventStreamValueType::BoolFalse: header.number = 0; break;
      case EventStreamValueType::Byte: if (!fixed(1)) return false; break;
      case EventStreamValueType::Short: if (!fixed(2)) return false; break;
      case EventStreamValueType::Integer: if (!fixed(4)) return false; break;
      case EventStreamValueType::Long:
      case EventStreamValueType::Timestamp: if (!fixed(8)) return false; break;
      case EventStreamValueType::Uuid:
        if (at + 16 > block.size()) return false;
        header.bytes = block.substr(at, 16);
        at += 16;
        break;
      case EventStreamValueType::ByteArray:
      case EventStreamValueType::String: {
        if (at + 2 > block.size()) return false;
        const std::size_t length = read_big_endian(block, at, 2);
        at += 2;
        if (at + length > block.size()) return false;
        header.bytes = block.substr(at, length);
        at += length;
        break;
      }
    }
    out.push_back(header);
  }
  return true;
}

}  // namespace

std::optional<std::string_view> EventStreamMessage::header(std::string_view name) const noexcept {
  for (const EventStreamHeader& header : headers) {
    if (header.name == name && header.type == EventStreamValueType::String) return header.bytes;
  }
  return std::nullopt;
}

std::span<const Result<EventStreamMessage>> EventStreamDecoder::feed(std::string_view bytes) {
  items_.clear();
  if (failure_) return {};
  buffer_.append(bytes);
  scan();
  return items_;
}

Result<void> EventStreamDecoder::finish() {
  items_.clear();
  if (failure_) return *failure_;
  const std::size_t left = buffer_.unconsumed().size();
  const std::uint64_t at = buffer_.offset();
  buffer_.restart();
  if (left > 0) {
    return Error::stream("The event stream ended inside a message (" + std::to_string(left) +
                         " bytes of it received, from byte " + std::to_string(at) + ")");
  }
  return {};
}

void EventStreamDecoder::fail(std::string message) {
  failure_ = Error::stream(std::move(message));
  items_.push_back(*failure_);
}

void EventStreamDecoder::scan() {
  while (true) {
    const std::string_view rest = buffer_.unconsumed();
    if (rest.size() < kPreludeBytes) return;
    const std::string at = " at byte " + std::to_string(buffer_.offset());
    const std::uint64_t total = read_big_endian(rest, 0, 4);
    const std::uint64_t headers_length = read_big_endian(rest, 4, 4);
    if (crc32(rest.substr(0, 8)) != read_big_endian(rest, 8, 4)) {
      return fail("Event stream prelude checksum mismatch" + at);
    }
    if (total > kEventStreamMaxMessageBytes) {
      return fail("Event stream message of " + std::to_string(total) + " bytes exceeds the limit of " +
                  std::to_string(kEventStreamMaxMessageBytes) + " bytes" + at);
    }
    if (total < kMinimumMessageBytes || headers_length > total - kMinimumMessageBytes) {
      return fail("Malformed event stream prelude" + at);
    }
    if (rest.size() < total) return;
    const std::string_view message = rest.substr(0, total);
    if (crc32(message.substr(0, total - kChecksumBytes)) != read_big_endian(message, total - kChecksumBytes, 4)) {
      return fail("Event stream message checksum mismatch" + at);
    }
    EventStreamMessage decoded;
    if (!parse_headers(message.substr(kPreludeBytes, headers_length), decoded.headers)) {
      return fail("Malformed event stream headers" + at);
    }
    decoded.payload = message.substr(kPreludeBytes + headers_length, total - kMinimumMessageBytes - headers_length);
    items_.push_back(std::move(decoded));
    buffer_.consume(total);
  }
}

}  // namespace vantor
