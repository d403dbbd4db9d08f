// The binding glue: everything a Python class, method or function of the module needs.
// (Over the CPython limited API; no binding library.)
//
// ---- A class ------------------------------------------------------------------------------------
//
// Each Python class mirrors one C++ type T and is described by a table, `Class<T>::spec`, defined
// next to the class's C++ code. The header that other files include declares it:
//
//   // types/usage.hpp
//   #include "glue/glue.hpp"
//   template <> const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::Usage>::spec;
//
//   // types/usage.cpp
//   namespace vantor::py {
//   namespace {
//   std::uint32_t input_tokens(const Usage& usage) { return usage.input_tokens; }   // a getter
//   std::string usage_repr(const Usage& usage) { return "Usage(input_tokens=...)"; } // a slot
//   Usage with_input(const Usage& self, const glue::Args& args) {                   // a method
//     Usage copy = self;
//     copy.input_tokens = args.get<std::uint32_t>(0);
//     return copy;                                  // converted: a new Usage object
//   }
//   Usage make_usage(const glue::Args& args) { ... }                                 // __new__
//
//   constexpr glue::PropertyDef kProperties[] = {
//       glue::getter<&input_tokens>("input_tokens", "Number of input tokens."),
//   };
//   constexpr glue::MethodDef kMethods[] = {
//       glue::method<&with_input>("with_input", "with_input($self, tokens)\n--\n\nReturns ..."),
//   };
//   constexpr glue::SlotDef kSlots[] = {glue::repr<&usage_repr>()};
//   }  // namespace
//
//   template <>
//   const glue::ClassSpec glue::Class<Usage>::spec = {
//       .name = "Usage",
//       .doc = "Usage(input_tokens=0)\n--\n\nToken usage information.",  // signature: has __new__
//       .constructor = glue::constructor<&make_usage>(),                 // omit: not constructible
//       .methods = kMethods,
//       .properties = kProperties,
//       .slots = kSlots,
//   };
//   }  // namespace vantor::py
//
// and register it in module.cpp's table: class_member("Usage", &glue::Class<Usage>::get_or_create_type).
//
// Every class: base object, type name "vantor.<name>", default flags (not subclassable, no
// __dict__, no weak references). Without a constructor, calling the class raises
// "cannot create 'vantor.<name>' instances".
//
// ---- Bodies -------------------------------------------------------------------------------------
//
// Methods:        R f(const T& self)                       no arguments (METH_NOARGS)
//                 R f(const T& self, const glue::Args&)    parameters from the docstring's signature
//                 R f(T& self, ...)                        the same under the exclusive borrow
//                 R f(PyObject* self_object, const T& self, ...)   when the object itself is needed
// Static methods: R f() or R f(const glue::Args&), declared with glue::static_method<&f>.
// Getters:        R f(const T& self);  setters: void f(T& self, V value) with glue::property<&get, &set>.
// Constructors:   T f(const glue::Args&) or vantor::Result<T> f(const glue::Args&).
// Functions:      see function.hpp.
//
// R may be glue::Ref (a new reference), void (None), vantor::Result<V> (its error raised through
// the conversion the module installs, core_error.hpp), or any type with a Converter (convert.hpp): strings,
// numbers, optionals (None), vectors (lists), JSON values, and other bound classes (new objects).
//
// Every body runs inside call_guarded (guard.hpp): a C++ exception never reaches the interpreter.
// To fail with a Python exception, throw through the helpers of object.hpp
// (glue::raise(PyExc_ValueError, "..."), glue::raise_type_error(...)) or return a Result error.
// Receivers are borrowed for the whole call (shared, or exclusive for `T&`); a refused borrow
// raises RuntimeError "Already mutably borrowed" / "Already borrowed" and never waits.
//
// Arguments: args.get<T>(i), args.get_or<T>(i, fallback), args.get_optional<T>(i) convert
// parameter i (a bound class T gives a copy of the argument's value); a TypeError of the
// conversion reads "argument '<name>': ...". To borrow an argument instead of copying it:
//   auto other = args.convert(0, [](PyObject* o) { return glue::Class<Embedding>::borrow(o); });
//   other.value() ...
// Binding mistakes raise the interpreter's own wording
// ("X.f() missing 1 required positional argument: 'request'").
//
// Docstrings of entries with parameters (methods with `const Args&`, constructors, functions)
// must begin with their text signature; it is the one source of the parameter list, checked when
// the class is built (a mismatch fails the import). Use each body in one table entry only: its
// parameter list is stored per body.
//
// Release the interpreter lock around blocking waits with glue::ReleaseGil (gil.hpp), after all
// arguments have been copied into C++ values.
#pragma once

#include "glue/class.hpp"
#include "glue/convert.hpp"
#include "glue/core_error.hpp"
#include "glue/enumeration.hpp"
#include "glue/function.hpp"
#include "glue/gil.hpp"
#include "glue/guard.hpp"
#include "glue/object.hpp"
#include "glue/signature.hpp"
