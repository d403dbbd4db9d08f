// Enumeration classes: a C++ enum whose values are 0, 1, 2, ... in declaration order, shown to
// Python as a class whose members are class attributes.
//
//   repr(Role.User)   "Role.User"
//   int(Role.User)    1
//   Role.User == 1    True; equal only to members of the same class with the same value and to
//                     integers of that value; ordering comparisons raise TypeError
//   str(Role.User)    "user"        only for enumerations declared `hashable`, whose str() is the
//   hash(Role.User)   hash(1)       wire text; the others have neither (equal objects hash equal)
//
// Declaring one. For a core enum with vantor::EnumNames<E>, member names and wire texts come
// from there:
//
//   template <>
//   const glue::ClassSpec glue::Class<Role>::spec = glue::enumeration<Role>(
//       {.name = "Role", .doc = "Message role in a conversation. ...", .hashable = true});
//
// otherwise list them:
//
//   constexpr const char* kSizeMembers[] = {"Square256", "Square512", ...};
//   template <>
//   const glue::ClassSpec glue::Class<ImageSize>::spec = glue::enumeration<ImageSize>(
//       {.name = "ImageSize", .doc = "Image size options.", .members = kSizeMembers});
#pragma once

#include <Python.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/enum_names.hpp"
#include "glue/class.hpp"

namespace vantor::py::glue {

struct EnumerationDef {
  const char* name;
  const char* doc;
  std::span<const char* const> members = {};  // names, value 0 first (default: EnumNames)
  bool hashable = false;                       // str() gives the wire text; members hash
  std::span<const char* const> texts = {};     // wire texts (default: EnumNames)
  std::span<const MethodDef> methods = {};
  std::span<const PropertyDef> properties = {};
  std::span<const SlotDef> slots = {};              // own special methods, replacing generated ones
};

namespace detail {

// An integer operand for comparison: an int is read directly, anything else through __index__;
// overflow or a failed conversion means "not an integer" and leaves no error behind.
std::optional<long long> comparable_integer(PyObject* object) noexcept;

// The names of a core enum as C strings (EnumNames holds views of string literals, which end in
// a NUL, as the interpreter's attribute calls need).
template <class E>
struct EnumNameTables {
  static constexpr std::size_t kCount = vantor::EnumNames<E>::entries.size();
  static constexpr std::array<const char*, kCount> kMembers = [] {
    std::array<const char*, kCount> names{};
    for (std::size_t i = 0; i < kCount; ++i) names[i] = vantor::EnumNames<E>::entries[i].member.data();
    return names;
  }();
  static constexpr std::array<const char*, kCount> kTexts = [] {
    std::array<const char*, kCount> texts{};
    for (std::size_t i = 0; i < kCount; ++i) texts[i] = vantor::EnumNames<E>::entries[i].wire.data();
    return texts;
  }();
};

template <class E>
struct EnumerationSlots {
  static std::size_t value_of(PyObject* object) {
    return static_cast<std::size_t>(reinterpret_cast<PyValue<E>*>(object)->value);
  }
  static std::size_t checked_value(PyObject* self, std::span<const char* const> table) {
    Class<E>::downcast(self);
    std::size_t value = value_of(self);
    if (value >= table.size()) throw Panic(std::string("no text for a value of ") + Class<E>::spec.name);
    return value;
  }

  static PyObject* repr(PyObject* self) {
    return call_guarded<PyObject*>(nullptr, [&] {
      const auto& names = Class<E>::spec.member_names;
      std::string text = std::string(Class<E>::spec.name) + "." + names[checked_value(self, names)];
      return to_python(text).release();
    });
  }
  static PyObject* str(PyObject* self) {
    return call_guarded<PyObject*>(nullptr, [&] {
      const auto& texts = Class<E>::spec.member_texts;
      return to_python(texts[checked_value(self, texts)]).release();
    });
  }
  static PyObject* to_int(PyObject* self) {
    return call_guarded<PyObject*>(nullptr, [&] {
      return to_python(checked_value(self, Class<E>::spec.member_names)).release();
    });
  }
  // Equal objects must hash equal, and members equal the int of their value: hash as that int,
  // which for these small non-negative values is the value itself.
  static Py_hash_t hash(PyObject* self) {
    return call_guarded<Py_hash_t>(-1, [&] {
      return static_cast<Py_hash_t>(checked_value(self, Class<E>::spec.member_names));
    });
  }
  static PyObject* compare(PyObject* self, PyObject* other, int op) {
    return call_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
      if ((op != Py_EQ && op != Py_NE) || !Class<E>::is_instance(self)) return Ref::borrow(Py_NotImplemented).release();
      std::optional<long long> theirs;
      if (Class<E>::is_instance(other)) {
        theirs = static_cast<long long>(value_of(other));
      } else {
        theirs = comparable_integer(other);
      }
      if (!theirs) return Ref::borrow(Py_NotImplemented).release();
      bool equal = static_cast<long long>(value_of(self)) == *theirs;
      return to_python(op == Py_EQ ? equal : !equal).release();
    });
  }
  static Ref make_member(std::size_t value) { return Class<E>::create(static_cast<E>(value)); }

  static constexpr SlotDef kPlain[] = {
      {Py_tp_repr, &repr},
      {Py_nb_int, &to_int},
      {Py_tp_richcompare, nullptr, nullptr, nullptr, &compare},
  };
  static constexpr SlotDef kHashable[] = {
      {Py_tp_repr, &repr},
      {Py_tp_str, &str},
      {Py_nb_int, &to_int},
      {Py_tp_richcompare, nullptr, nullptr, nullptr, &compare},
      {Py_tp_hash, nullptr, &hash},
  };
};

}  // namespace detail

template <class E>
constexpr ClassSpec enumeration(const EnumerationDef& def) {
  using Slots = detail::EnumerationSlots<E>;
  ClassSpec spec{def.name, def.doc};
  spec.methods = def.methods;
  spec.properties = def.properties;
  spec.slots = def.slots;
  spec.generated_slots = def.hashable ? std::span<const SlotDef>(Slots::kHashable) : std::span<const SlotDef>(Slots::kPlain);
  spec.member_names = def.members;
  if (def.hashable) spec.member_texts = def.texts;
  if constexpr (vantor::NamedEnum<E>) {
    if (spec.member_names.empty()) spec.member_names = detail::EnumNameTables<E>::kMembers;
    if (def.hashable && spec.member_texts.empty()) spec.member_texts = detail::EnumNameTables<E>::kTexts;
  }
  spec.make_member = &Slots::make_member;
  return spec;
}

}  // namespace vantor::py::glue
