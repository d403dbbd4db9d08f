// HTTP header lists: ordered, case-insensitive by name, a name may repeat.
//
//   HttpHeaders h;
//   h.set("Authorization", "Bearer " + key);   // replaces every earlier "authorization"
//   h.add("Accept", "text/event-stream");      // appends, keeps earlier values
//   if (auto v = response.headers().get("retry-after")) ...
//
// Values are kept as given; whether they may be sent is decided by is_valid_header_value
// (the HTTP client refuses a request that carries an invalid one before anything is sent).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::http {

// ASCII case-insensitive equality, as header names compare.
bool header_name_equals(std::string_view a, std::string_view b) noexcept;

// A name is a non-empty RFC 9110 token (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name) noexcept;

// A value is valid when none of its bytes is a control character other than horizontal tab
// (0x00-0x08, 0x0A-0x1F, 0x7F): a CR or LF would let a value inject headers of its own.
bool is_valid_header_value(std::string_view value) noexcept;

class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries);
  explicit HttpHeaders(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Replaces every value of `name` with this one (kept at the place of the first).
  void set(std::string name, std::string value);
  // Appends a value, keeping the ones already there.
  void add(std::string name, std::string value);
  // Removes every value of `name`; returns whether there was one.
  bool remove(std::string_view name);

  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // `other`'s names replace the same names here; the rest of `other` is appended.
  void merge_replacing(const HttpHeaders& other);

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace vantor::http
