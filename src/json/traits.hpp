// What the reader and the writer know about a type: which kind of wire value it is and, for a
// record, its keys and member rules, computed once at compile time from its declaration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "json/declare.hpp"

namespace vantor::json {

class Parser;

// Customization point for a type none of the declarations fit: specialize with
//   static void read(Parser&, T&);  static void write(std::string&, const T&);
template <class T>
struct Codec;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept Record = requires(const T* p) { vantor_json_record(p); };

template <class T>
concept Enumeration = std::is_enum_v<T> && requires(const T* p) { vantor_json_enum(p); };

template <class T>
concept Union = requires(const T* p) { vantor_json_union(p); };

template <class T>
concept Custom = requires(Parser& parser, T& value, std::string& out, const T& cvalue) {
  Codec<T>::read(parser, value);
  Codec<T>::write(out, cvalue);
};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// The name of an integer type in reader errors ("expected u32").
template <Integer T>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

// ---- records

template <class T>
using RecordMembers = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T, std::size_t I>
using RecordMemberType =
    std::remove_cvref_t<decltype(std::declval<T&>().*boost::mp11::mp_at_c<RecordMembers<T>, I>::pointer)>;

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> record_member_names(std::index_sequence<I...>) {
  return {std::string_view(boost::mp11::mp_at_c<RecordMembers<T>, I>::name)...};
}

template <std::size_t N, std::size_t K>
constexpr bool options_name_members(const std::array<std::string_view, N>& names,
                                    const std::array<FieldOption, K>& options) {
  for (const FieldOption& option : options) {
    bool found = false;
    for (std::string_view name : names) found = found || name == option.member;
    if (!found) return false;
  }
  return true;
}

template <std::size_t N, std::size_t K>
constexpr std::array<std::string_view, N> record_keys(const std::array<std::string_view, N>& names,
                                                      const std::array<FieldOption, K>& options) {
  std::array<std::string_view, N> keys = names;
  for (std::size_t i = 0; i < N; ++i) {
    for (const FieldOption& option : options) {
      if (option.member == names[i] && !option.key.empty()) keys[i] = option.key;
    }
  }
  return keys;
}

// Keys are written as they are: they must need no escaping.
template <std::size_t N>
constexpr bool keys_are_plain(const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys) {
    for (char c : key) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}

template <std::size_t N, std::size_t K>
constexpr std::array<bool, N> record_defaulted(const std::array<std::string_view, N>& names,
                                               const std::array<FieldOption, K>& options) {
  std::array<bool, N> defaulted{};
  for (std::size_t i = 0; i < N; ++i) {
    for (const FieldOption& option : options) {
      if (option.member == names[i] && option.defaulted) defaulted[i] = true;
    }
  }
  return defaulted;
}

// A member is required unless it is std::optional or defaulted.
template <class T, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> record_required(const std::array<bool, sizeof...(I)>& defaulted,
                                                         std::index_sequence<I...>) {
  return {(!is_optional<RecordMemberType<T, I>>::value && !defaulted[I])...};
}

template <class T>
struct RecordInfo {
  using Members = RecordMembers<T>;
  static constexpr std::size_t size = boost::mp11::mp_size<Members>::value;
  static constexpr auto spec = vantor_json_record(static_cast<const T*>(nullptr));
  static constexpr std::string_view name = spec.name;

  template <std::size_t I>
  using Member = boost::mp11::mp_at_c<Members, I>;

  static constexpr std::array<std::string_view, size> names =
      record_member_names<T>(std::make_index_sequence<size>());
  static_assert(options_name_members(names, spec.options), "a record option names a member the record does not declare");
  static constexpr std::array<std::string_view, size> keys = record_keys(names, spec.options);
  static_assert(keys_are_plain(keys), "a record key holds a character that JSON escapes");
  static constexpr std::array<bool, size> defaulted = record_defaulted(names, spec.options);
  static constexpr std::array<bool, size> required = record_required<T>(defaulted, std::make_index_sequence<size>());

  // Index of the member with this wire key, or `size`. Keys are few: compare length, then bytes.
  static std::size_t find(std::string_view key) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
      if (keys[i].size() == key.size() && keys[i] == key) return i;
    }
    return size;
  }
};

// ---- enumerations

template <class E>
struct EnumInfo {
  static constexpr auto cases = vantor_json_enum(static_cast<const E*>(nullptr));
  static constexpr std::size_t size = cases.size();
  static constexpr std::array<std::string_view, size> names = [] {
    std::array<std::string_view, size> result{};
    for (std::size_t i = 0; i < size; ++i) result[i] = cases[i].wire;
    return result;
  }();
};

// ---- unions

template <class... Ts>
std::variant<Ts...> variant_base_of(const std::variant<Ts...>*);

template <class U>
struct UnionInfo {
  using Base = decltype(variant_base_of(static_cast<const U*>(nullptr)));
  static constexpr std::size_t size = std::variant_size_v<Base>;
  static constexpr auto spec = vantor_json_union(static_cast<const U*>(nullptr));
  static_assert(spec.kind == UnionKind::Untagged || spec.names.size() == size,
                "a tagged union needs one tag value per alternative");
  template <std::size_t I>
  using Alternative = std::variant_alternative_t<I, Base>;
};

}  // namespace detail
}  // namespace vantor::json
