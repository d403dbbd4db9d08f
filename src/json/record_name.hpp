// Record names joined at compile time, for wire shapes that several services read under names of
// their own: `Names::prefix` ("Azure", "Vertex") before the shape's name ("Choice", "Content").
// The JSON reader's error texts show the joined name ("expected struct VertexContent").
//
//   template <class Names>
//   struct UsageOf {
//     std::uint32_t prompt_tokens = 0;
//     BOOST_DESCRIBE_CLASS(UsageOf, (), (prompt_tokens), (), ())
//     friend constexpr auto vantor_json_record(const UsageOf*) { return json::prefixed_record<Names, kUsage>(); }
//   };
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "json/declare.hpp"

namespace vantor::json {

// `Prefix` followed by `Shape`, joined at compile time.
template <const std::string_view& Prefix, const std::string_view& Shape>
struct JoinedName {
  static constexpr auto chars = [] {
    std::array<char, Prefix.size() + Shape.size()> text{};
    std::copy(Prefix.begin(), Prefix.end(), text.begin());
    std::copy(Shape.begin(), Shape.end(), text.begin() + Prefix.size());
    return text;
  }();
  static constexpr std::string_view value{chars.data(), chars.size()};
};

// A record declaration named `Names::prefix` + `Shape`, with the options of VANTOR_JSON_RECORD.
template <class Names, const std::string_view& Shape, class... Options>
constexpr auto prefixed_record(Options... options) {
  return detail::make_record_spec(JoinedName<Names::prefix, Shape>::value, options...);
}

// An untagged union declaration named `Names::prefix` + `Shape`.
template <class Names, const std::string_view& Shape>
constexpr auto prefixed_untagged() {
  return detail::make_untagged_spec(JoinedName<Names::prefix, Shape>::value);
}

}  // namespace vantor::json
