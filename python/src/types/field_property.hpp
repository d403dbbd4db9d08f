// A read-write attribute over one field of a value class: the getter hands out a new Python value
// built from the field, the setter converts the assigned value as the field's own type. Over a
// field that is sent as JSON, sent_field_property refuses a floating-point value JSON cannot carry.
//
//   field_property<&SessionConfig::voice>("voice", "Voice to use for audio output")
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "glue/glue.hpp"

namespace vantor::py {

template <class Member>
struct FieldOf;
template <class Owner_, class Value_>
struct FieldOf<Value_ Owner_::*> {
  using Owner = Owner_;
  using Value = Value_;
};

// A copy, so that values of bound classes become new objects of their own.
template <auto field>
typename FieldOf<decltype(field)>::Value get_field(const typename FieldOf<decltype(field)>::Owner& self) {
  return self.*field;
}

template <class Value>
void check_writable(const Value&) {}
template <std::floating_point Value>
void check_writable(const Value& value) {
  glue::checked_finite<Value>(value, "value");
}
template <std::floating_point Value>
void check_writable(const std::optional<Value>& value) {
  if (value) glue::checked_finite<Value>(*value, "value");
}

template <auto field>
void set_field(typename FieldOf<decltype(field)>::Owner& self, typename FieldOf<decltype(field)>::Value value) {
  self.*field = std::move(value);
}

template <auto field>
void set_sent_field(typename FieldOf<decltype(field)>::Owner& self, typename FieldOf<decltype(field)>::Value value) {
  check_writable(value);
  self.*field = std::move(value);
}

template <auto field>
constexpr glue::PropertyDef field_property(const char* name, const char* doc) {
  return glue::property<&get_field<field>, &set_field<field>>(name, doc);
}

template <auto field>
constexpr glue::PropertyDef sent_field_property(const char* name, const char* doc) {
  return glue::property<&get_field<field>, &set_sent_field<field>>(name, doc);
}

}  // namespace vantor::py
