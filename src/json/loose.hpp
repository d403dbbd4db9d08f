// A member kept only when the value has the JSON type it expects: any other value is skipped and
// leaves the member absent instead of failing the whole document. For event streams whose fields
// services fill loosely, where one odd field must not cost a whole event. Absent and null keys
// also leave it absent (declare it default_when_missing). A count is taken as the whole number it
// names however written (5.0 and 1e3 are 5 and 1000), clamped to its type; one with a fraction is
// left absent.
//
//   struct Delta { json::Loose<std::string> stop_reason; };   // "stop_reason": 7 -> absent
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "json/number_text.hpp"
#include "json/read.hpp"
#include "json/traits.hpp"
#include "json/write.hpp"

namespace vantor::json {

template <class T>
struct Loose {
  std::optional<T> value;
  friend bool operator==(const Loose&, const Loose&) = default;
};

template <class T>
struct Codec<Loose<T>> {
  static void read(Parser& p, Loose<T>& out) {
    const int next = p.peek_ws();
    if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      if (next >= '0' && next <= '9') {
        out.value = whole_count(p);
        return;
      }
    } else {
      static_assert(std::is_same_v<T, std::string> || detail::Record<T>,
                    "Loose holds strings, unsigned integers or records");
      if (next == (std::is_same_v<T, std::string> ? '"' : '{')) {
        read_into(p, out.value.emplace());
        return;
      }
    }
    out.value.reset();
    p.skip_value_checked();
  }

  // At a number that starts with a digit.
  static std::optional<T> whole_count(Parser& p) {
    const std::size_t start = p.index();
    p.ignore_value();
    const std::optional<std::uint64_t> whole = whole_number_clamped(p.text().substr(start, p.index() - start));
    if (!whole) return std::nullopt;
    return static_cast<T>(std::min<std::uint64_t>(*whole, std::numeric_limits<T>::max()));
  }

  static void write(std::string& out, const Loose<T>& loose) {
    if (loose.value) {
      write_into(out, *loose.value);
    } else {
      out.append("null");
    }
  }
};

}  // namespace vantor::json
