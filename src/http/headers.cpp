#include "http/headers.hpp"

#include <algorithm>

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

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const Entry& e : entries_)
    if (header_name_equals(e.first, name)) return std::string_view(e.second);
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Entry& e : entries_)
    if (header_name_equals(e.first, name)) values.emplace_back(e.second);
  return values;
}

void HttpHeaders::merge_replacing(const HttpHeaders& other) {
  for (const Entry& e : other.entries_) remove(e.first);
  for (const Entry& e : other.entries_) add(e.first, e.second);
}

}  // namespace vantor::http
