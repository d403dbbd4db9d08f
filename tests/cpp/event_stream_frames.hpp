// Writes AWS event-stream messages for decoder tests: string headers and a payload, framed with
// both checksums as a server writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/crc.hpp>

namespace vantor::testing {

using FrameHeaders = std::vector<std::pair<std::string, std::string>>;

inline void append_big_endian(std::string& out, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

inline std::uint32_t frame_crc(std::string_view bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// A message around an already encoded header block.
inline std::string frame_around(std::string_view block, std::string_view payload) {
  const std::size_t total = 12 + block.size() + payload.size() + 4;
  std::string frame;
  append_big_endian(frame, total, 4);
  append_big_endian(frame, block.size(), 4);
  append_big_endian(frame, frame_crc(frame), 4);
  frame += block;
  frame += payload;
  append_big_endian(frame, frame_crc(frame), 4);
  return frame;
}

// Header values of type 7 (string).
inline std::string encode_frame(const FrameHeaders& headers, std::string_view payload) {
  std::string block;
  for (const auto& [name, value] : headers) {
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(7);
    append_big_endian(block, value.size(), 2);
    block += value;
  }
  return frame_around(block, payload);
}

// An event of a streaming operation: ":event-type", ":content-type" JSON, ":message-type" event.
inline std::string event_frame(std::string_view event_type, std::string_view json) {
  return encode_frame({{":event-type", std::string(event_type)},
                       {":content-type", "application/json"},
                       {":message-type", "event"}},
                      json);
}

inline std::string exception_frame(std::string_view exception_type, std::string_view json) {
  return encode_frame({{":exception-type", std::string(exception_type)},
                       {":content-type", "application/json"},
                       {":message-type", "exception"}},
                      json);
}

}  // namespace vantor::testing
