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

#include <cstddef>
#include <cstdint>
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

namespace detail {

// The first value of `name` among (name, value) pairs, and every one of them, in order.
template <class Lines>
std::optional<std::string_view> first_value(const Lines& lines, std::string_view name) {
  for (const auto& [line_name, value] : lines)
    if (header_name_equals(line_name, name)) return std::string_view(value);
  return std::nullopt;
}
template <class Lines>
std::vector<std::string_view> all_values(const Lines& lines, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [line_name, value] : lines)
    if (header_name_equals(line_name, name)) values.emplace_back(value);
  return values;
}

}  // namespace detail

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

// The header lines of a received head, kept as they came in one buffer: one allocation for a whole
// head, where a list of name and value strings makes one or more for most lines. Read as
// HttpHeaders is; iterating gives (name, value) pairs of views into it.
class ReceivedHeaders {
 public:
  using Line = std::pair<std::string_view, std::string_view>;

  ReceivedHeaders() = default;
  // A head made in code (a mapper's test, say) rather than received.
  explicit ReceivedHeaders(const HttpHeaders& headers);

  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  void shrink_to_fit() { text_.shrink_to_fit(); }
  void clear() noexcept;
  void add(std::string_view name, std::string_view value);
  // Continues the last line's value (an obsolete folded line): a space, then `more`. Nothing
  // without a line before.
  void continue_last(std::string_view more);

  std::optional<std::string_view> get(std::string_view name) const { return detail::first_value(*this, name); }
  std::vector<std::string_view> get_all(std::string_view name) const { return detail::all_values(*this, name); }
  bool contains(std::string_view name) const { return get(name).has_value(); }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  class iterator {
   public:
    using value_type = Line;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Line operator*() const noexcept;
    iterator& operator++() noexcept;
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class ReceivedHeaders;
    iterator(const char* at) noexcept : at_(at) {}
    const char* at_ = nullptr;
  };
  iterator begin() const noexcept { return iterator(text_.data()); }
  iterator end() const noexcept { return iterator(text_.data() + text_.size()); }

 private:
  // Each line: the lengths of its name and its value (std::uint32_t each), then the two.
  std::string text_;
  std::size_t count_ = 0;
  std::size_t last_ = 0;  // where the last line starts
};

}  // namespace vantor::http
