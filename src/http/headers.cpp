#include "http/headers.hpp"

#include <algorithm>
#include <cstring>

namespace vantor::http {
namespace {

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_valid_header_name(std::string_view name) noexcept {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_valid_header_value(std::string_view value) noexcept {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) {
  for (const Entry& entry : entries) add(entry.first, entry.second);
}

void HttpHeaders::set(std::string name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return header_name_equals(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->first = std::move(name);
  first->second = std::move(value);
  const std::string_view kept = first->first;
  entries_.erase(std::remove_if(first + 1, entries_.end(), [&](const Entry& e) { return header_name_equals(e.first, kept); }),
                 entries_.end());
}

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

bool HttpHeaders::remove(std::string_view name) {
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const Entry& e) { return header_name_equals(e.first, name); });
  return entries_.size() != before;
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const { return detail::first_value(entries_, name); }

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  return detail::all_values(entries_, name);
}

void HttpHeaders::merge_replacing(const HttpHeaders& other) {
  for (const Entry& e : other.entries_) remove(e.first);
  for (const Entry& e : other.entries_) add(e.first, e.second);
}

// ---- ReceivedHeaders

namespace {

constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);

std::uint32_t length_at(const char* at) noexcept {
  std::uint32_t length = 0;
  std::memcpy(&length, at, kLengthBytes);
  return length;
}

void put_length(char* at, std::size_t length) noexcept {
  const auto value = static_cast<std::uint32_t>(length);
  std::memcpy(at, &value, kLengthBytes);
}

}  // namespace

ReceivedHeaders::ReceivedHeaders(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers) add(name, value);
}

void ReceivedHeaders::clear() noexcept {
  text_.clear();
  count_ = 0;
  last_ = 0;
}

void ReceivedHeaders::add(std::string_view name, std::string_view value) {
  // Grown once, then written: a line costs one test of the room left.
  last_ = text_.size();
  text_.resize(last_ + 2 * kLengthBytes + name.size() + value.size());
  char* out = text_.data() + last_;
  put_length(out, name.size());
  put_length(out + kLengthBytes, value.size());
  std::memcpy(out + 2 * kLengthBytes, name.data(), name.size());
  std::memcpy(out + 2 * kLengthBytes + name.size(), value.data(), value.size());
  ++count_;
}

void ReceivedHeaders::continue_last(std::string_view more) {
  if (count_ == 0) return;
  // The last value ends the buffer, so it grows in place; its length is rewritten.
  text_ += ' ';
  text_ += more;
  char* value_length = text_.data() + last_ + kLengthBytes;
  put_length(value_length, length_at(value_length) + 1 + more.size());
}

ReceivedHeaders::Line ReceivedHeaders::iterator::operator*() const noexcept {
  const std::uint32_t name = length_at(at_);
  const std::uint32_t value = length_at(at_ + kLengthBytes);
  const char* text = at_ + 2 * kLengthBytes;
  return {std::string_view(text, name), std::string_view(text + name, value)};
}

ReceivedHeaders::iterator& ReceivedHeaders::iterator::operator++() noexcept {
  at_ += 2 * kLengthBytes + length_at(at_) + length_at(at_ + kLengthBytes);
  return *this;
}

}  // namespace vantor::http
