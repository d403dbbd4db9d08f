// Python classes over C++ values: the object layout, the type object built from a table, and the
// entry templates that run every method, getter, setter and slot under `call_guarded`.
//
// An object of the class for C++ type T is a `PyValue<T>`: the interpreter's header, the value,
// and a borrow flag (0 free, n > 0 shared borrows, -1 one exclusive borrow; changed atomically and
// never waited for). Each T has exactly one Python class, described by `Class<T>::spec`; if two
// classes would hold the same C++ type, give one of them a small wrapper struct.
//
// See glue.hpp for a worked example of declaring a class.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "glue/convert.hpp"
#include "glue/core_error.hpp"
#include "glue/guard.hpp"
#include "glue/object.hpp"
#include "glue/signature.hpp"

namespace vantor::py::glue {

template <class T>
struct PyValue {
  PyObject_HEAD
  T value;
  std::atomic<std::int64_t> borrow;
};

// The interpreter's fast-call signature (METH_FASTCALL | METH_KEYWORDS).
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// ---- table entries ------------------------------------------------------------------------------

struct MethodDef {
  const char* name;
  PyCFunction no_arguments = nullptr;  // METH_NOARGS form
  FastCall with_arguments = nullptr;   // METH_FASTCALL | METH_KEYWORDS form
  bool is_static = false;
  const char* doc = nullptr;           // begins with the text signature: "name($self, a, b=None)\n--\n\n"
  Signature* signature = nullptr;      // filled from `doc` when the class is built
};

struct PropertyDef {
  const char* name;
  getter get = nullptr;
  setter set = nullptr;  // null: read-only
  const char* doc = nullptr;
};

struct SlotDef {
  int slot;
  unaryfunc unary = nullptr;
  hashfunc hash = nullptr;
  lenfunc length = nullptr;
  richcmpfunc compare = nullptr;
};

// A read-only attribute kept in the held value as an owned `PyObject*` (a glue::Ref) that is never
// null, made together with the value: the interpreter reads it straight from the object, with no
// call into the library, for the attributes of objects made and read in great numbers.
// `value_offset`: the field's offsetof in the held value.
struct MemberDef {
  const char* name;
  Py_ssize_t value_offset;
  const char* doc = nullptr;
};

struct ConstructorDef {
  newfunc entry = nullptr;  // null: calling the class raises "cannot create '...' instances"
  Signature* signature = nullptr;
};

// Everything a class is made of. Declared next to the class's C++ code as
//   template <> const glue::ClassSpec glue::Class<T>::spec = {...};
struct ClassSpec {
  const char* name;        // "CompletionRequest"; the type is "vantor.CompletionRequest"
  const char* doc;         // with a constructor: begins "CompletionRequest(model, ...)\n--\n\n"
  ConstructorDef constructor = {};
  std::span<const MethodDef> methods = {};
  std::span<const PropertyDef> properties = {};
  std::span<const MemberDef> members = {};
  std::span<const SlotDef> slots = {};
  // Slots generated for a kind of class (enumerations); an entry of `slots` for the same special
  // method replaces the generated one.
  std::span<const SlotDef> generated_slots = {};
  // Enumerations: the members' names in declaration order (value 0 first), each also a class
  // attribute made by `make_member(value)`; and for the hashable ones their wire texts for str().
  std::span<const char* const> member_names = {};
  std::span<const char* const> member_texts = {};
  Ref (*make_member)(std::size_t value) = nullptr;
};

namespace detail {
// Builds the type object (new reference) or returns null with the interpreter error set.
// `value_offset`: where the held value starts in an object.
PyTypeObject* build_type(const ClassSpec& spec, Py_ssize_t basic_size, Py_ssize_t value_offset,
                         destructor deallocate) noexcept;
// Computes and stores the class attributes (enumeration members); false with the error set.
bool store_class_attributes(PyTypeObject* type, const ClassSpec& spec) noexcept;
// Replaces the pending error by RuntimeError "An error occurred while initializing class <name>"
// with the original as its cause.
void wrap_class_error(const char* name) noexcept;
[[noreturn]] void type_creation_panic(const char* name);
[[noreturn]] void raise_already_mutably_borrowed();
[[noreturn]] void raise_already_borrowed();
}  // namespace detail

// ---- the class of a C++ type --------------------------------------------------------------------

template <class T>
class Class {
 public:
  using Object = PyValue<T>;

  static const ClassSpec spec;

  // The type object (borrowed, lives for the process), built on first use; null with the
  // interpreter error set when it cannot be built. Used by module registration.
  static PyTypeObject* get_or_create_type() noexcept;
  // The same for callers that cannot fail: a type that cannot be built is a panic.
  static PyTypeObject* type() {
    if (type_ != nullptr) [[likely]] return type_;
    if (PyTypeObject* built = get_or_create_type()) return built;
    PyErr_WriteUnraisable(nullptr);
    detail::type_creation_panic(spec.name);
  }

  // A new object holding `value` (moved in).
  static Ref create(T value) { return create_with_type(type(), std::move(value)); }
  static Ref create_with_type(PyTypeObject* type, T value);
  // A new object whose value is made in place from `parts` (T{parts...}), for values that are
  // costly to move.
  template <class... Parts>
  static Ref emplace(Parts&&... parts);

  static bool is_instance(PyObject* object) {
    PyTypeObject* expected = type();
    return Py_TYPE(object) == expected || PyType_IsSubtype(Py_TYPE(object), expected);
  }
  // The object as this class, or the wrong-class TypeError.
  static Object* downcast(PyObject* object) {
    if (!is_instance(object)) raise_cast_error(object, spec.name);
    return reinterpret_cast<Object*>(object);
  }

  // A shared borrow of the held value, given back when it goes out of scope.
  class Shared {
   public:
    explicit Shared(Object* object) noexcept : object_(object) {}
    Shared(Shared&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    Shared& operator=(Shared&&) = delete;
    ~Shared() {
      if (object_ != nullptr) object_->borrow.fetch_sub(1, std::memory_order_release);
    }
    const T& value() const noexcept { return object_->value; }

   private:
    Object* object_;
  };
  // The exclusive borrow taken by setters and by methods that change or consume their receiver.
  class Exclusive {
   public:
    explicit Exclusive(Object* object) noexcept : object_(object) {}
    Exclusive(Exclusive&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    Exclusive& operator=(Exclusive&&) = delete;
    ~Exclusive() {
      if (object_ != nullptr) object_->borrow.store(0, std::memory_order_release);
    }
    T& value() const noexcept { return object_->value; }

   private:
    Object* object_;
  };

  // Checks the class and takes a shared borrow ("Already mutably borrowed" when refused).
  static Shared borrow(PyObject* object) {
    Object* held = downcast(object);
    std::int64_t current = held->borrow.load(std::memory_order_relaxed);
    do {
      if (current == -1) detail::raise_already_mutably_borrowed();
    } while (!held->borrow.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
    return Shared(held);
  }
  // Checks the class and takes the exclusive borrow ("Already borrowed" when refused).
  static Exclusive borrow_mut(PyObject* object) {
    Object* held = downcast(object);
    std::int64_t expected = 0;
    if (!held->borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed)) {
      detail::raise_already_borrowed();
    }
    return Exclusive(held);
  }
  // A copy of the held value, taken under a shared borrow that ends at once.
  static T copy(PyObject* object) { return T(borrow(object).value()); }

 private:
  static void deallocate(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Object*>(self)->~Object();
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(self);
    Py_DECREF(type);  // instances of heap types hold a reference to their type
  }

  // A new object of `type` whose value `construct(place)` makes at `place`.
  template <class Construct>
  static Ref make_object(PyTypeObject* type, Construct construct);

  static inline PyTypeObject* type_ = nullptr;
  static inline bool attributes_stored_ = false;
};

template <class T>
PyTypeObject* Class<T>::get_or_create_type() noexcept {
  if (type_ == nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // the layout is fixed: the header, then the value
    constexpr auto value_offset = static_cast<Py_ssize_t>(offsetof(Object, value));
#pragma GCC diagnostic pop
    PyTypeObject* built = detail::build_type(spec, static_cast<Py_ssize_t>(sizeof(Object)), value_offset, &deallocate);
    if (built == nullptr) {
      detail::wrap_class_error(spec.name);
      return nullptr;
    }
    // Building calls into the interpreter, which may let another thread build it too: first wins.
    if (type_ == nullptr) {
      type_ = built;
    } else {
      Py_DECREF(built);
    }
  }
  if (!attributes_stored_) {
    if (!detail::store_class_attributes(type_, spec)) {
      detail::wrap_class_error(spec.name);
      return nullptr;
    }
    attributes_stored_ = true;
  }
  return type_;
}

template <class T>
Ref Class<T>::create_with_type(PyTypeObject* type, T value) {
  return make_object(type, [&](void* place) { new (place) T(std::move(value)); });
}

template <class T>
template <class... Parts>
Ref Class<T>::emplace(Parts&&... parts) {
  return make_object(type(), [&](void* place) { new (place) T{std::forward<Parts>(parts)...}; });
}

template <class T>
template <class Construct>
Ref Class<T>::make_object(PyTypeObject* type, Construct construct) {
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  if (allocate == nullptr) allocate = PyType_GenericAlloc;
  PyObject* raw = allocate(type, 0);
  if (raw == nullptr) Ref::throw_pending();
  auto* object = reinterpret_cast<Object*>(raw);
  try {
    construct(&object->value);
  } catch (...) {
    // The value never came into being: free the bare object without destroying a value.
    auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_object(raw);
    Py_DECREF(type);
    throw;
  }
  new (&object->borrow) std::atomic<std::int64_t>(0);
  return Ref::steal(raw);
}

// Bound classes convert as copies of their held values, and to new objects.
template <class T>
struct Converter {
  static T from_python(PyObject* object) { return Class<T>::copy(object); }
  static Ref to_python(T&& value) { return Class<T>::create(std::move(value)); }
  static Ref to_python(const T& value) { return Class<T>::create(T(value)); }
};

// ---- results of bodies --------------------------------------------------------------------------

namespace detail {

template <class R>
struct IsResult : std::false_type {};
template <class V>
struct IsResult<vantor::Result<V>> : std::true_type {};

// Turns what a body returned into a new reference: a Ref as it is, an error of a Result raised as
// its exception, anything else through its Converter.
template <class R>
Ref finish(R&& result) {
  using Value = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Value, Ref>) {
    return std::move(result);
  } else if constexpr (IsResult<Value>::value) {
    if (!result.ok()) raise_core_error(result.error());
    if constexpr (std::is_same_v<Value, vantor::Result<void>>) {
      return Ref::none();
    } else {
      return finish(std::move(result).value());
    }
  } else {
    return to_python(std::forward<R>(result));
  }
}

template <class Call>
PyObject* run(Call&& call) {
  using R = decltype(call());
  if constexpr (std::is_void_v<R>) {
    call();
    return Ref::none().release();
  } else {
    return finish(call()).release();
  }
}

template <class R>
auto unwrap(R&& result) {
  if constexpr (IsResult<std::remove_cvref_t<R>>::value) {
    if (!result.ok()) raise_core_error(result.error());
    return std::move(result).value();
  } else {
    return std::forward<R>(result);
  }
}

// What a body's parameter list says about its receiver.
template <class F>
struct BodyTraits;
template <class R, class... A>
struct BodyTraits<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class F, std::size_t I>
using Param = std::tuple_element_t<I, typename BodyTraits<F>::Params>;

// Receiver parameters: `const T&` (shared borrow) or `T&` (exclusive), optionally preceded by
// `PyObject* self`. The body's last parameter may be `const Args&`.
template <class F>
constexpr bool takes_self_object() {
  if constexpr (BodyTraits<F>::arity == 0) {
    return false;
  } else {
    return std::is_same_v<Param<F, 0>, PyObject*>;
  }
}

template <class F>
constexpr bool takes_args() {
  if constexpr (BodyTraits<F>::arity == 0) {
    return false;
  } else {
    return std::is_same_v<Param<F, BodyTraits<F>::arity - 1>, const Args&>;
  }
}

template <class F>
constexpr std::size_t receiver_index() {
  return takes_self_object<F>() ? 1 : 0;
}

template <class F>
constexpr bool has_receiver() {
  return BodyTraits<F>::arity > receiver_index<F>() + (takes_args<F>() ? 1 : 0);
}

template <class F>
using ReceiverRef = Param<F, receiver_index<F>()>;

template <class F>
using ReceiverType = std::remove_cvref_t<ReceiverRef<F>>;

template <class F>
constexpr bool receiver_is_mutable() {
  return !std::is_const_v<std::remove_reference_t<ReceiverRef<F>>>;
}

// Calls `Fn` with the receiver borrowed from `self` (shared or exclusive, as its parameter says)
// and the trailing arguments.
template <auto Fn, class... Rest>
decltype(auto) call_with_receiver(PyObject* self, Rest&&... rest) {
  using F = decltype(Fn);
  using T = ReceiverType<F>;
  if constexpr (receiver_is_mutable<F>()) {
    auto borrowed = Class<T>::borrow_mut(self);
    if constexpr (takes_self_object<F>()) {
      return Fn(self, borrowed.value(), std::forward<Rest>(rest)...);
    } else {
      return Fn(borrowed.value(), std::forward<Rest>(rest)...);
    }
  } else {
    auto borrowed = Class<T>::borrow(self);
    if constexpr (takes_self_object<F>()) {
      return Fn(self, borrowed.value(), std::forward<Rest>(rest)...);
    } else {
      return Fn(borrowed.value(), std::forward<Rest>(rest)...);
    }
  }
}

template <auto Fn>
struct MethodEntry {
  using F = decltype(Fn);
  static constexpr bool kHasReceiver = has_receiver<F>();
  static constexpr bool kTakesArgs = takes_args<F>();

  static inline Signature signature{};

  static PyObject* no_arguments(PyObject* self, PyObject* /*unused*/) {
    return call_guarded<PyObject*>(nullptr, [&] {
      return run([&]() -> decltype(auto) {
        if constexpr (kHasReceiver) {
          return call_with_receiver<Fn>(self);
        } else {
          return Fn();
        }
      });
    });
  }

  static PyObject* with_arguments(PyObject* self, PyObject* const* arguments, Py_ssize_t count, PyObject* names) {
    return call_guarded<PyObject*>(nullptr, [&] {
      Args args(signature);
      bind_vector(signature, arguments, count, names, args);
      return run([&]() -> decltype(auto) {
        if constexpr (kHasReceiver) {
          return call_with_receiver<Fn>(self, static_cast<const Args&>(args));
        } else {
          return Fn(static_cast<const Args&>(args));
        }
      });
    });
  }
};

template <auto Fn>
struct ConstructorEntry {
  static inline Signature signature{};
  static PyObject* call(PyTypeObject* type, PyObject* positional, PyObject* keywords) {
    return call_guarded<PyObject*>(nullptr, [&] {
      Args args(signature);
      bind_tuple(signature, positional, keywords, args);
      auto value = unwrap(Fn(static_cast<const Args&>(args)));
      return Class<decltype(value)>::create_with_type(type, std::move(value)).release();
    });
  }
};

template <auto Get>
struct GetterEntry {
  static PyObject* get(PyObject* self, void* /*closure*/) {
    return call_guarded<PyObject*>(nullptr, [&] { return run([&]() -> decltype(auto) { return call_with_receiver<Get>(self); }); });
  }
};

template <auto Set>
struct SetterEntry {
  using F = decltype(Set);
  using Value = std::remove_cvref_t<Param<F, BodyTraits<F>::arity - 1>>;
  static int set(PyObject* self, PyObject* value, void* /*closure*/) {
    return call_guarded<int>(-1, [&] {
      if (value == nullptr) raise(PyExc_AttributeError, "can't delete attribute");
      Value converted = extract_argument<Value>(value, "value");
      call_with_receiver<Set>(self, std::move(converted));
      return 0;
    });
  }
};

template <auto Fn>
struct UnaryEntry {
  static PyObject* call(PyObject* self) {
    return call_guarded<PyObject*>(nullptr, [&] { return run([&]() -> decltype(auto) { return call_with_receiver<Fn>(self); }); });
  }
};

// __next__ / __anext__ bodies return std::optional<R>: nullopt ends the iteration.
template <auto Fn>
struct NextEntry {
  static PyObject* call(PyObject* self) {
    return call_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
      auto item = call_with_receiver<Fn>(self);
      if (!item) return nullptr;  // no error set: StopIteration
      return finish(std::move(*item)).release();
    });
  }
};

template <auto Fn>
struct HashEntry {
  static Py_hash_t call(PyObject* self) {
    return call_guarded<Py_hash_t>(-1, [&] {
      Py_hash_t hash = static_cast<Py_hash_t>(call_with_receiver<Fn>(self));
      return hash == -1 ? -2 : hash;  // -1 tells the interpreter that an error is set
    });
  }
};

template <auto Fn>
struct LengthEntry {
  static Py_ssize_t call(PyObject* self) {
    return call_guarded<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(call_with_receiver<Fn>(self)); });
  }
};

template <auto Fn>
struct CompareEntry {
  static PyObject* call(PyObject* self, PyObject* other, int op) {
    return call_guarded<PyObject*>(nullptr, [&] { return run([&]() -> decltype(auto) { return call_with_receiver<Fn>(self, other, op); }); });
  }
};

inline PyObject* return_self(PyObject* self) {
  Py_INCREF(self);
  return self;
}

}  // namespace detail

// ---- declaring entries --------------------------------------------------------------------------

// A method. `Fn` is `R f(const T& self)`, `R f(const T& self, const Args& args)`, or the same with
// `T&` (exclusive borrow, for methods that change or consume the receiver), optionally with a
// leading `PyObject* self_object`. R is a Ref, a vantor::Result<V>, void, or anything with a
// Converter.
template <auto Fn>
constexpr MethodDef method(const char* name, const char* doc) {
  using Entry = detail::MethodEntry<Fn>;
  static_assert(Entry::kHasReceiver, "a method takes its receiver first; use static_method otherwise");
  if constexpr (Entry::kTakesArgs) {
    return MethodDef{name, nullptr, &Entry::with_arguments, false, doc, &Entry::signature};
  } else {
    return MethodDef{name, &Entry::no_arguments, nullptr, false, doc, nullptr};
  }
}

// A static method: `R f()` or `R f(const Args& args)`.
template <auto Fn>
constexpr MethodDef static_method(const char* name, const char* doc) {
  using Entry = detail::MethodEntry<Fn>;
  static_assert(!Entry::kHasReceiver, "a static method has no receiver");
  if constexpr (Entry::kTakesArgs) {
    return MethodDef{name, nullptr, &Entry::with_arguments, true, doc, &Entry::signature};
  } else {
    return MethodDef{name, &Entry::no_arguments, nullptr, true, doc, nullptr};
  }
}

// The constructor `__new__`: `T f(const Args& args)` (or vantor::Result<T>). Its parameters come
// from the text signature at the start of the class docstring.
template <auto Fn>
constexpr ConstructorDef constructor() {
  return ConstructorDef{&detail::ConstructorEntry<Fn>::call, &detail::ConstructorEntry<Fn>::signature};
}

// A read-only property: `R f(const T& self)`. A new object on every read.
template <auto Get>
constexpr PropertyDef getter(const char* name, const char* doc) {
  return PropertyDef{name, &detail::GetterEntry<Get>::get, nullptr, doc};
}

// A read-write property: the getter above and `void f(T& self, V value)`; the new value is
// converted as the argument "value".
template <auto Get, auto Set>
constexpr PropertyDef property(const char* name, const char* doc) {
  return PropertyDef{name, &detail::GetterEntry<Get>::get, &detail::SetterEntry<Set>::set, doc};
}

// Special methods. Bodies take the receiver as methods do (`const T&`, optionally after
// `PyObject* self`).
template <auto Fn>
constexpr SlotDef repr() {  // R f(const T&) -> str
  return SlotDef{Py_tp_repr, &detail::UnaryEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef str() {
  return SlotDef{Py_tp_str, &detail::UnaryEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef int_conversion() {  // __int__
  return SlotDef{Py_nb_int, &detail::UnaryEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef next() {  // std::optional<R> f(const T&); nullopt: StopIteration
  return SlotDef{Py_tp_iternext, &detail::NextEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef anext() {  // R f(const T&) -> an awaitable
  return SlotDef{Py_am_anext, &detail::UnaryEntry<Fn>::call};
}
constexpr SlotDef iter_self() { return SlotDef{Py_tp_iter, &detail::return_self}; }
constexpr SlotDef aiter_self() { return SlotDef{Py_am_aiter, &detail::return_self}; }
template <auto Fn>
constexpr SlotDef hash() {  // integer f(const T&)
  return SlotDef{Py_tp_hash, nullptr, &detail::HashEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef length() {  // __len__: integer f(const T&)
  return SlotDef{Py_sq_length, nullptr, nullptr, &detail::LengthEntry<Fn>::call};
}
template <auto Fn>
constexpr SlotDef rich_compare() {  // R f(const T&, PyObject* other, int op); Ref(Py_NotImplemented) allowed
  return SlotDef{Py_tp_richcompare, nullptr, nullptr, nullptr, &detail::CompareEntry<Fn>::call};
}

}  // namespace vantor::py::glue
