// The typed reader: one generic reader for every declared wire type, driving json::Parser.
// Use it through json::read<T> (json/json.hpp); custom codecs call read_into for nested values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

#include "json/parser.hpp"
#include "json/traits.hpp"

namespace vantor::json {

// A free JSON value: any JSON, numbers keeping their kind, objects ordered by key (the last of two
// equal keys wins).
void read_free_value(Parser& p, nlohmann::json& out);

template <class T>
void read_into(Parser& p, T& out);

namespace detail {

// Runs `body` inside an array or object at the cursor. A failure that the body left unplaced is
// placed where the reader stands once it has looked past the container's end.
template <class Body>
void inside_array(Parser& p, Body&& body) {
  p.enter();
  p.eat();
  try {
    body();
  } catch (ParseFailure& failure) {
    if (!failure.positioned && !p.replaying()) {
      p.settle_seq();
      p.place(failure);
    }
    throw;
  }
  p.leave();
  p.end_seq();
}

template <class Body>
void inside_object(Parser& p, Body&& body) {
  p.enter();
  p.eat();
  try {
    body();
  } catch (ParseFailure& failure) {
    if (!failure.positioned && !p.replaying()) {
      p.settle_map();
      p.place(failure);
    }
    throw;
  }
  p.leave();
  p.end_map();
}

[[noreturn]] inline void fail_at_value(Parser& p, int c, std::string_view expected) {
  if (c < 0) p.fail_peek(Fault::EofWhileParsingValue);
  p.fail_invalid_type_here(expected);
}

inline void read_bool(Parser& p, bool& out) {
  int c = p.peek_ws();
  if (c == 't') {
    p.eat();
    p.parse_ident("rue");
    out = true;
  } else if (c == 'f') {
    p.eat();
    p.parse_ident("alse");
    out = false;
  } else {
    fail_at_value(p, c, "a boolean");
  }
}

inline void read_string(Parser& p, std::string& out) {
  int c = p.peek_ws();
  if (c != '"') fail_at_value(p, c, "a string");
  p.eat();
  out.assign(p.parse_string());
}

template <class I>
void read_integer(Parser& p, I& out) {
  constexpr std::string_view name = integer_name<I>();
  const Number n = p.parse_number_or_fail(name);
  using Limits = std::numeric_limits<I>;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(Limits::max())) {
        out = static_cast<I>(n.u);
        return;
      }
      break;
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(Limits::min())) {
          out = static_cast<I>(n.i);
          return;
        }
      }
      break;
    case Number::Kind::Float: p.fail_invalid_type(Found::of(n), name);
  }
  p.fail_invalid_value(Found::of(n), name);
}

template <class F>
void read_float(Parser& p, F& out) {
  const Number n = p.parse_number_or_fail(sizeof(F) == 4 ? "f32" : "f64");
  switch (n.kind) {
    case Number::Kind::Unsigned: out = static_cast<F>(n.u); break;
    case Number::Kind::Signed: out = static_cast<F>(n.i); break;
    case Number::Kind::Float: out = static_cast<F>(n.f); break;
  }
}

template <class V>
void read_vector(Parser& p, V& out) {
  int c = p.peek_ws();
  if (c != '[') fail_at_value(p, c, "a sequence");
  inside_array(p, [&] {
    bool first = true;
    while (p.next_element(first)) {
      if constexpr (std::is_same_v<typename V::value_type, bool>) {
        bool element = false;
        read_into(p, element);
        out.push_back(element);
      } else {
        read_into(p, out.emplace_back());
      }
    }
  });
}

template <class M>
void read_string_map(Parser& p, M& out) {
  int c = p.peek_ws();
  if (c != '{') fail_at_value(p, c, "a map");
  inside_object(p, [&] {
    bool first = true;
    std::string_view key;
    while (p.next_key(first, key)) {
      std::string owned_key(key);
      p.object_colon();
      typename M::mapped_type value{};
      read_into(p, value);
      out.insert_or_assign(std::move(owned_key), std::move(value));
    }
  });
}

template <class E>
void read_enum(Parser& p, E& out) {
  using Info = EnumInfo<E>;
  int c = p.peek_ws();
  if (c == '"') {
    p.eat();
    std::string_view wire = p.parse_string();
    for (const auto& entry : Info::cases) {
      if (entry.wire == wire) {
        out = entry.value;
        return;
      }
    }
    p.fail_here(unknown_variant_text(wire, Info::names.data(), Info::size));
  }
  if (c < 0) p.fail_peek(Fault::EofWhileParsingValue);
  if (p.replaying()) p.fail_invalid_type_here("string or map");
  p.fail_peek(Fault::ExpectedSomeValue);
}

// ---- records

template <class T>
void read_member(Parser& p, T& out, std::size_t index) {
  using Info = RecordInfo<T>;
  boost::mp11::mp_with_index<Info::size>(index, [&](auto I) {
    read_into(p, out.*Info::template Member<I>::pointer);
  });
}

// `first` false: the cursor stands after a member that was skipped (at its comma or before it).
template <class T>
void read_record_members(Parser& p, T& out, std::string_view skip_key, bool first = true) {
  using Info = RecordInfo<T>;
  [[maybe_unused]] std::array<bool, Info::size> seen{};
  std::string_view key;
  while (p.next_key(first, key)) {
    const std::size_t index = Info::find(key);
    if (index == Info::size || (!skip_key.empty() && key == skip_key)) {
      p.object_colon();
      p.ignore_value();
      continue;
    }
    if constexpr (Info::size > 0) {
      if (seen[index]) Parser::fail_unplaced(duplicate_field_text(Info::keys[index]));
      seen[index] = true;
      p.object_colon();
      read_member(p, out, index);
    }
  }
  for (std::size_t i = 0; i < Info::size; ++i) {
    if (!seen[i] && Info::required[i]) Parser::fail_unplaced(missing_field_text(Info::keys[i]));
  }
}

template <class T>
void read_record_elements(Parser& p, T& out) {
  using Info = RecordInfo<T>;
  bool first = true;
  bool ended = false;
  std::size_t consumed = 0;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<Info::size>>([&](auto I) {
    if (!ended && p.next_element(first)) {
      read_into(p, out.*Info::template Member<I>::pointer);
      ++consumed;
      return;
    }
    ended = true;
    if (!Info::defaulted[I]) {
      Parser::fail_unplaced(invalid_length_text(I, record_elements_text(Info::name, Info::size)));
    }
  });
  if (p.replaying() && !ended) {
    // A buffered record counts its surplus elements instead of stopping at the first.
    std::size_t surplus = 0;
    while (p.next_element(first)) {
      p.ignore_value();
      ++surplus;
    }
    if (surplus > 0) {
      Parser::fail_unplaced(invalid_length_text(
          consumed + surplus, std::to_string(consumed) + (consumed == 1 ? " element" : " elements") + " in sequence"));
    }
  }
}

template <class T>
void read_record(Parser& p, T& out, std::string_view skip_key = {}) {
  int c = p.peek_ws();
  if (c == '{') {
    inside_object(p, [&] { read_record_members(p, out, skip_key); });
  } else if (c == '[') {
    inside_array(p, [&] { read_record_elements(p, out); });
  } else {
    fail_at_value(p, c, "struct " + std::string(RecordInfo<T>::name));
  }
}

// ---- unions

// Restores the replay state when a buffered value has been read (or failed to read).
class ReplayScope {
 public:
  ReplayScope(Parser& p, std::size_t end) noexcept
      : p_(p), end_(end), was_replaying_(p.replaying()), depth_(p.remaining_depth()) {
    p.set_replaying(true);
  }
  ~ReplayScope() {
    p_.set_replaying(was_replaying_);
    p_.set_remaining_depth(depth_);
    p_.seek(end_);
  }
  ReplayScope(const ReplayScope&) = delete;
  ReplayScope& operator=(const ReplayScope&) = delete;
  void rewind(std::size_t start) noexcept {
    p_.seek(start);
    p_.set_remaining_depth(depth_);
  }

 private:
  Parser& p_;
  std::size_t end_;
  bool was_replaying_;
  int depth_;
};

template <class U>
void read_tagged(Parser& p, U& out) {
  using Info = UnionInfo<U>;
  constexpr auto& spec = Info::spec;
  int c = p.peek_ws();
  if (c != '{') fail_at_value(p, c, "internally tagged enum " + std::string(spec.name));

  // First pass: find the tag, check the rest as a value would be checked.
  const std::size_t start = p.index();
  std::size_t tag = Info::size;
  inside_object(p, [&] {
    bool first = true;
    std::string_view key;
    while (p.next_key(first, key)) {
      if (key != spec.tag) {
        p.object_colon();
        p.skip_value_checked();
        continue;
      }
      if (tag != Info::size) Parser::fail_unplaced(duplicate_field_text(spec.tag));
      p.object_colon();
      int v = p.peek_ws();
      if (v != '"') fail_at_value(p, v, "variant identifier");
      p.eat();
      const std::string_view name = p.parse_string();
      tag = static_cast<std::size_t>(std::find(spec.names.begin(), spec.names.end(), name) - spec.names.begin());
      if (tag == Info::size) p.fail_here(unknown_variant_text(name, spec.names.data(), spec.names.size()));
    }
    if (tag == Info::size) Parser::fail_unplaced(missing_field_text(spec.tag));
  });

  // Second pass: the chosen alternative's members, the tag left out.
  ReplayScope replay(p, p.index());
  replay.rewind(start);
  boost::mp11::mp_with_index<Info::size>(tag, [&](auto I) {
    using Alternative = typename Info::template Alternative<I>;
    static_assert(Record<Alternative>, "the alternatives of a tagged union are records");
    read_record(p, out.template emplace<I>(), spec.tag);
  });
}

template <class U>
void read_untagged(Parser& p, U& out) {
  using Info = UnionInfo<U>;
  const int c = p.peek_ws();
  if (c < 0) p.fail_peek(Fault::EofWhileParsingValue);
  const std::size_t start = p.index();
  p.skip_value_checked();

  bool matched = false;
  {
    ReplayScope replay(p, p.index());
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<Info::size>>([&](auto I) {
      using Alternative = typename Info::template Alternative<I>;
      if (matched) return;
      if constexpr (Record<Alternative>) {
        if (c != '{') return;
      }
      replay.rewind(start);
      try {
        Alternative value{};
        if constexpr (Record<Alternative>) {
          read_record(p, value);
        } else {
          read_into(p, value);
        }
        out.template emplace<I>(std::move(value));
        matched = true;
      } catch (ParseFailure&) {
        // This alternative does not fit; try the next.
      }
    });
  }
  if (!matched) {
    Parser::fail_unplaced("data did not match any variant of untagged enum " + std::string(Info::spec.name));
  }
}

}  // namespace detail

template <class T>
void read_into(Parser& p, T& out) {
  using namespace detail;
  if constexpr (Custom<T>) {
    Codec<T>::read(p, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    read_bool(p, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    read_string(p, out);
  } else if constexpr (Integer<T>) {
    read_integer(p, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    read_float(p, out);
  } else if constexpr (is_optional<T>::value) {
    if (p.peek_ws() == 'n') {
      p.eat();
      p.parse_ident("ull");
      out.reset();
    } else {
      read_into(p, out.emplace());
    }
  } else if constexpr (is_vector<T>::value) {
    read_vector(p, out);
  } else if constexpr (is_string_map<T>::value) {
    read_string_map(p, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    read_free_value(p, out);
  } else if constexpr (Enumeration<T>) {
    read_enum(p, out);
  } else if constexpr (Record<T>) {
    read_record(p, out);
  } else if constexpr (Union<T>) {
    if constexpr (UnionInfo<T>::spec.kind == UnionKind::Tagged) {
      read_tagged(p, out);
    } else {
      read_untagged(p, out);
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON reading for this type: declare it or specialize json::Codec");
  }
}

}  // namespace vantor::json
