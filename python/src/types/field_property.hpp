// A read-write attribute over one field of a value class: the getter hands out a new Python value
// built from the field, the setter converts the assigned value as the field's own type.
//
//   field_property<&SessionConfig::voice>("voice", "Voice to use for audio output")
#pragma once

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

template <auto field>
void set_field(typename FieldOf<decltype(field)>::Owner& self, typename FieldOf<decltype(field)>::Value value) {
  self.*field = std::move(value);
}

template <auto field>
constexpr glue::PropertyDef field_property(const char* name, const char* doc) {
  return glue::property<&get_field<field>, &set_field<field>>(name, doc);
}

}  // namespace vantor::py
