// Text forms of the data model's enumerations. Each enumeration with a text form specialises
// EnumNames with one entry per member, in declaration order: the member's name as written in
// code ("EndTurn", shown in representations) and its wire text ("end_turn").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantor {

struct EnumEntry {
  std::string_view member;
  std::string_view wire;
};

template <class E>
struct EnumNames;  // static constexpr std::array<EnumEntry, N> entries;

template <class E>
concept NamedEnum = requires { EnumNames<E>::entries; };

// The wire text of a member ("end_turn").
template <NamedEnum E>
constexpr std::string_view to_string(E value) {
  return EnumNames<E>::entries[static_cast<std::size_t>(value)].wire;
}

// The member's name as written in code ("EndTurn").
template <NamedEnum E>
constexpr std::string_view member_name(E value) {
  return EnumNames<E>::entries[static_cast<std::size_t>(value)].member;
}

// The member whose wire text is exactly `text` (byte for byte, case-sensitive), else none.
template <NamedEnum E>
constexpr std::optional<E> from_string(std::string_view text) {
  const auto& entries = EnumNames<E>::entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].wire == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Number of members, for tables and exhaustive loops.
template <NamedEnum E>
inline constexpr std::size_t enum_count = EnumNames<E>::entries.size();

}  // namespace vantor
