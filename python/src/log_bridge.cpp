#include "log_bridge.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>

#include "core/log.hpp"
#include "glue/glue.hpp"

namespace vantor::py {
namespace {

// logging's numbers for the core's levels; TRACE goes below DEBUG, where logging leaves room.
long python_level(log::Level level) {
  switch (level) {
    case log::Level::Error: return 40;
    case log::Level::Warn: return 30;
    case log::Level::Info: return 20;
    case log::Level::Debug: return 10;
    case log::Level::Trace: return 5;
  }
  return 5;
}

// What is known of each level: bit i says the answer for level i is known, bit 8 + i that the
// level is on; the bits from kChangeShift up count logging's changes of levels, so that an answer
// asked for before a change is not kept after it.
std::atomic<std::uint64_t> g_levels{0};
constexpr unsigned kOnShift = 8;
constexpr unsigned kChangeShift = 16;
// Whether the logger's level cache can be watched; without it every event asks.
bool g_watched = false;
// The module vantor._log_events, imported on the first event that asks.
PyObject* g_events = nullptr;

bool known_off(std::uint64_t levels, unsigned index) {
  return ((levels >> index) & 1U) != 0 && ((levels >> (kOnShift + index)) & 1U) == 0;
}

void remember(unsigned index, bool on, std::uint64_t asked_at) {
  const std::uint64_t answer = (std::uint64_t{1} << index) | (on ? std::uint64_t{1} << (kOnShift + index) : 0);
  std::uint64_t levels = asked_at;
  while (levels >> kChangeShift == asked_at >> kChangeShift &&
         !g_levels.compare_exchange_weak(levels, levels | answer, std::memory_order_acq_rel)) {
  }
}

void forget_levels() {
  std::uint64_t levels = g_levels.load(std::memory_order_acquire);
  while (!g_levels.compare_exchange_weak(levels, ((levels >> kChangeShift) + 1) << kChangeShift,
                                         std::memory_order_acq_rel)) {
  }
}

PyObject* levels_changed(PyObject*, PyObject*) {
  forget_levels();
  Py_RETURN_NONE;
}

PyMethodDef kLevelsChanged = {"_levels_changed", &levels_changed, METH_NOARGS,
                              "Forgets which levels of the logger \"vantor\" are on."};

PyObject* events_module() {
  if (g_events == nullptr) {
    glue::Ref module = glue::import_module("vantor._log_events");
    glue::Ref hook = glue::Ref::steal(PyCFunction_NewEx(&kLevelsChanged, nullptr, nullptr));
    glue::Ref watched = glue::call_method(module.get(), "watch_levels", {hook.get()});
    g_watched = PyObject_IsTrue(watched.get()) == 1;
    g_events = module.release();
  }
  return g_events;
}

glue::Ref field_value(const log::Value& value) {
  return std::visit([](const auto& held) { return glue::to_python(held); }, value);
}

// With the lock held: hands the event to logging and remembers whether its level is on.
void deliver(const log::Event& event, unsigned index) {
  const std::uint64_t asked_at = g_levels.load(std::memory_order_acquire);
  PyObject* events = events_module();
  glue::Ref message = glue::to_python(std::string());
  glue::Ref fields = glue::Ref::steal(PyDict_New());
  for (const log::Field& field : event.fields) {
    glue::Ref value = field_value(field.value);
    if (field.name == "message") {
      message = std::move(value);
    } else {
      glue::check(PyDict_SetItemString(fields.get(), std::string(field.name).c_str(), value.get()));
    }
  }
  glue::Ref level = glue::Ref::steal(PyLong_FromLong(python_level(event.level)));
  glue::Ref on = glue::call_method(events, "emit", {level.get(), message.get(), fields.get()});
  if (g_watched) remember(index, PyObject_IsTrue(on.get()) == 1, asked_at);
}

void forward(const log::Event& event) {
  const auto index = static_cast<unsigned>(event.level);
  if (known_off(g_levels.load(std::memory_order_acquire), index) || Py_IsInitialized() == 0) return;
  glue::AcquireGil locked;
  // A failure inside logging's own handlers is reported by logging; one here is shown as
  // unraisable, since the event's emitter has no caller to give it to. The guard parks a thread
  // the interpreter ends at exit rather than swallow that unwind.
  const bool delivered = glue::call_guarded<bool>(false, [&] {
    deliver(event, index);
    return true;
  });
  if (!delivered) PyErr_WriteUnraisable(g_events);
}

}  // namespace

void install_log_bridge() { log::set_sink(&forward); }

}  // namespace vantor::py
