#include "glue/class.hpp"

#include <structmember.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantor::py::glue::detail {

namespace {

std::string attribute_text(PyObject* type, const char* name) {
  PyObject* value = PyObject_GetAttrString(type, name);
  if (value == nullptr || !PyUnicode_Check(value)) {
    Py_XDECREF(value);
    PyErr_Clear();
    return "<unknown>";
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  std::string text = data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : "<unknown>";
  if (data == nullptr) PyErr_Clear();
  Py_DECREF(value);
  return text;
}

// tp_new of the classes that Python cannot instantiate: their objects are made by the library.
PyObject* refuse_construction(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  return call_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    PyObject* type_object = reinterpret_cast<PyObject*>(type);
    raise_type_error("cannot create '" + attribute_text(type_object, "__module__") + "." +
                     attribute_text(type_object, "__qualname__") + "' instances");
  });
}

// Replaces the pending error by RuntimeError(message) whose cause is the original error.
void chain_runtime_error(const std::string& message) noexcept {
  PyObject* value = take_pending_exception().release();
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  PyObject* wrapper = text != nullptr ? PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text, nullptr) : nullptr;
  Py_XDECREF(text);
  if (wrapper == nullptr) {
    Py_XDECREF(value);
    return;  // the error of making the wrapper is pending instead
  }
  if (value != nullptr) PyException_SetCause(wrapper, value);  // steals `value`
  PyErr_SetObject(PyExc_RuntimeError, wrapper);
  Py_DECREF(wrapper);
}

template <class Item>
Item* leak_terminated(std::vector<Item> items) {
  items.push_back(Item{});
  auto* stored = new std::vector<Item>(std::move(items));  // referenced by the type for the process
  return stored->data();
}

void* slot_function(const SlotDef& slot) {
  if (slot.unary != nullptr) return reinterpret_cast<void*>(slot.unary);
  if (slot.hash != nullptr) return reinterpret_cast<void*>(slot.hash);
  if (slot.length != nullptr) return reinterpret_cast<void*>(slot.length);
  return reinterpret_cast<void*>(slot.compare);
}

}  // namespace

PyTypeObject* build_type(const ClassSpec& spec, Py_ssize_t basic_size, Py_ssize_t value_offset,
                         destructor deallocate) noexcept {
  try {
    if (!spec.member_texts.empty() && spec.member_texts.size() != spec.member_names.size()) {
      throw Panic(std::string("enumeration ") + spec.name + " has " + std::to_string(spec.member_names.size()) +
                  " members but " + std::to_string(spec.member_texts.size()) + " texts");
    }
    std::vector<PyMethodDef> methods;
    for (const MethodDef& method : spec.methods) {
      int flags = method.with_arguments != nullptr ? METH_FASTCALL | METH_KEYWORDS : METH_NOARGS;
      if (method.is_static) flags |= METH_STATIC;
      PyCFunction function = method.with_arguments != nullptr ? reinterpret_cast<PyCFunction>(
                                                                    reinterpret_cast<void (*)()>(method.with_arguments))
                                                              : method.no_arguments;
      if (method.signature != nullptr) prepare_signature(*method.signature, spec.name, method.name, method.doc);
      methods.push_back(PyMethodDef{method.name, function, flags, method.doc});
    }
    std::vector<PyGetSetDef> properties;
    for (const PropertyDef& property : spec.properties) {
      properties.push_back(PyGetSetDef{property.name, property.get, property.set, property.doc, nullptr});
    }
    std::vector<PyMemberDef> members;
    for (const MemberDef& member : spec.members) {
      // T_OBJECT_EX: the interpreter's own fast path for stored attributes reads only these.
      members.push_back(PyMemberDef{member.name, T_OBJECT_EX, value_offset + member.value_offset, READONLY, member.doc});
    }
    if (spec.constructor.signature != nullptr) {
      prepare_signature(*spec.constructor.signature, spec.name, "__new__", spec.doc);
    }

    std::vector<PyType_Slot> slots;
    auto put = [&](int id, void* function) {
      for (PyType_Slot& slot : slots) {
        if (slot.slot == id) {  // a later entry for the same special method wins
          slot.pfunc = function;
          return;
        }
      }
      slots.push_back(PyType_Slot{id, function});
    };
    put(Py_tp_doc, const_cast<char*>(spec.doc));
    put(Py_tp_dealloc, reinterpret_cast<void*>(deallocate));
    put(Py_tp_new, reinterpret_cast<void*>(spec.constructor.entry != nullptr ? spec.constructor.entry
                                                                             : &refuse_construction));
    if (!methods.empty()) put(Py_tp_methods, leak_terminated(std::move(methods)));
    if (!properties.empty()) put(Py_tp_getset, leak_terminated(std::move(properties)));
    if (!members.empty()) put(Py_tp_members, leak_terminated(std::move(members)));
    for (const SlotDef& slot : spec.generated_slots) put(slot.slot, slot_function(slot));
    for (const SlotDef& slot : spec.slots) put(slot.slot, slot_function(slot));
    slots.push_back(PyType_Slot{0, nullptr});

    // The type keeps pointing at its name; it lives as long as the type.
    auto* qualified_name = new std::string(std::string("vantor.") + spec.name);
    PyType_Spec type_spec{qualified_name->c_str(), static_cast<int>(basic_size), 0, Py_TPFLAGS_DEFAULT, slots.data()};
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  } catch (...) {
    restore_current_exception();
    return nullptr;
  }
}

bool store_class_attributes(PyTypeObject* type, const ClassSpec& spec) noexcept {
  if (spec.member_names.empty()) return true;
  std::vector<Ref> members;
  for (std::size_t value = 0; value < spec.member_names.size(); ++value) {
    PyObject* member = call_guarded<PyObject*>(nullptr, [&] { return spec.make_member(value).release(); });
    if (member == nullptr) {
      chain_runtime_error(std::string("An error occurred while initializing `") + spec.name + "." +
                          std::string(spec.member_names[value]) + "`");
      return false;
    }
    members.push_back(Ref::steal_or_null(member));
  }
  for (std::size_t value = 0; value < members.size(); ++value) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), spec.member_names[value], members[value].get()) < 0) {
      chain_runtime_error(std::string("An error occurred while initializing `") + spec.name + ".__dict__`");
      return false;
    }
  }
  return true;
}

void wrap_class_error(const char* name) noexcept {
  chain_runtime_error(std::string("An error occurred while initializing class ") + name);
}

void type_creation_panic(const char* name) {
  throw Panic(std::string("failed to create type object for `") + name + "`");
}

void raise_already_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }

void raise_already_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }

}  // namespace vantor::py::glue::detail
