// A member kept only when the value has the JSON type it expects: any other value is skipped and
// leaves the member absent instead of failing the whole document. For event streams whose fields
// services fill loosely, where one odd field must not cost a whole event. Absent and null keys
// also leave it absent (declare it default_when_missing).
//
//   struct Delta { json::Loose<std::string> stop_reason; };   // "stop_reason": 7 -> absent
#pragma once

#include <optional>
#include <string>
#include <type_traits>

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
    bool fits = false;
    if constexpr (std::is_same_v<T, std::string>) {
      fits = next == '"';
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      fits = next >= '0' && next <= '9';
    } else {
      static_assert(detail::Record<T>, "Loose holds strings, unsigned integers or records");
      fits = next == '{';
    }
    if (fits) {
      read_into(p, out.value.emplace());
    } else {
      out.value.reset();
      p.skip_value_checked();
    }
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
