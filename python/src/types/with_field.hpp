// The `with_` method of a value class that copies its receiver and sets one optional field:
//
//   glue::method<&with_field<&ImageGenerationRequest::seed>>("with_seed", "with_seed($self, seed)\n--\n\n...")
//
// The argument is the field's value type (None refused; a floating-point one finite, as JSON can
// carry it) and is converted before anything is copied; the receiver stays as it was, and the
// copy is a new object of the receiver's class.
#pragma once

#include <concepts>
#include <optional>
#include <utility>

#include "glue/glue.hpp"

namespace vantor::py {

template <class Member>
struct OptionalField;
template <class Owner_, class Value_>
struct OptionalField<std::optional<Value_> Owner_::*> {
  using Owner = Owner_;
  using Value = Value_;
};

template <auto field>
typename OptionalField<decltype(field)>::Owner with_field(const typename OptionalField<decltype(field)>::Owner& self,
                                                          const glue::Args& args) {
  using Value = typename OptionalField<decltype(field)>::Value;
  auto value = [&] {
    if constexpr (std::floating_point<Value>)
      return args.get_finite<Value>(0);
    else
      return args.get<Value>(0);
  }();
  auto copy = self;
  copy.*field = std::move(value);
  return copy;
}

}  // namespace vantor::py
