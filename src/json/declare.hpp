// Declaring wire types: records, enumerations and unions. Light enough for any header that holds
// wire types; reading and writing them needs json/json.hpp. See json/json.hpp for the usage note.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <variant>

#include <boost/describe/class.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/tuple/elem.hpp>
#include <boost/preprocessor/variadic/to_seq.hpp>

namespace vantor::json {

// One option of a record member, named by its C++ member name.
struct FieldOption {
  std::string_view member;
  std::string_view key;   // the wire key, when it differs from the member name
  bool defaulted = false; // a missing key (or a missing array element) keeps the member's default
};

// The options a record declaration may list after its members.
namespace options {
constexpr FieldOption key(std::string_view member, std::string_view wire_key) { return {member, wire_key, false}; }
constexpr FieldOption default_when_missing(std::string_view member) { return {member, {}, true}; }
}  // namespace options

template <std::size_t N>
struct RecordSpec {
  std::string_view name;  // shown in reader errors: "struct <name>"
  std::array<FieldOption, N> options;
};

template <class Enum>
struct EnumCase {
  Enum value;
  std::string_view wire;
};

enum class UnionKind { Tagged, Untagged };

template <std::size_t N>
struct UnionSpec {
  UnionKind kind;
  std::string_view name;  // "internally tagged enum <name>", "untagged enum <name>"
  std::string_view tag;   // the tag key of a tagged union
  std::array<std::string_view, N> names;  // tag values, one per alternative in order
};

namespace detail {

template <class... Options>
constexpr auto make_record_spec(std::string_view name, Options... options) {
  return RecordSpec<sizeof...(Options)>{name, {FieldOption(options)...}};
}

template <class... Names>
constexpr auto make_tagged_spec(std::string_view name, std::string_view tag, Names... names) {
  return UnionSpec<sizeof...(Names)>{UnionKind::Tagged, name, tag, {std::string_view(names)...}};
}

constexpr auto make_untagged_spec(std::string_view name) { return UnionSpec<0>{UnionKind::Untagged, name, {}, {}}; }

}  // namespace detail
}  // namespace vantor::json

// A record: a struct read from and written as a JSON object whose keys are the member names, in
// declared order. Options after the member list: key("member", "wire key"),
// default_when_missing("member").
#define VANTOR_JSON_RECORD(Type, Members, ...)                                          \
  BOOST_DESCRIBE_STRUCT(Type, (), Members)                                              \
  [[maybe_unused]] constexpr auto vantor_json_record(const Type*) {                     \
    using namespace ::vantor::json::options;                                            \
    return ::vantor::json::detail::make_record_spec(#Type __VA_OPT__(, ) __VA_ARGS__);  \
  }

// An enumeration written as one of its wire strings: VANTOR_JSON_ENUM(Role, (User, "user"), ...).
#define VANTOR_JSON_ENUM(Type, ...)                                                        \
  [[maybe_unused]] constexpr auto vantor_json_enum(const Type*) {                          \
    return std::array{BOOST_PP_SEQ_FOR_EACH(VANTOR_JSON_DETAIL_ENUM_CASE, Type,            \
                                            BOOST_PP_VARIADIC_TO_SEQ(__VA_ARGS__))};       \
  }
#define VANTOR_JSON_DETAIL_ENUM_CASE(r, Type, Case) \
  ::vantor::json::EnumCase<Type>{Type::BOOST_PP_TUPLE_ELEM(2, 0, Case), BOOST_PP_TUPLE_ELEM(2, 1, Case)},

// A union (a struct deriving from std::variant of records) tagged by one key: written as an object
// with the tag first, then the alternative's members; read with the tag anywhere among the members.
// The tag values follow the alternatives' order: VANTOR_JSON_TAGGED(Part, "type", "text", "image").
#define VANTOR_JSON_TAGGED(Type, Tag, ...)                                               \
  [[maybe_unused]] constexpr auto vantor_json_union(const Type*) {                       \
    return ::vantor::json::detail::make_tagged_spec(#Type, Tag, __VA_ARGS__);            \
  }

// A union without a tag: written as the alternative alone; read by trying the alternatives in
// order (a record alternative only matches a JSON object), the first that reads wins.
#define VANTOR_JSON_UNTAGGED(Type)                                                       \
  [[maybe_unused]] constexpr auto vantor_json_union(const Type*) {                       \
    return ::vantor::json::detail::make_untagged_spec(#Type);                            \
  }
