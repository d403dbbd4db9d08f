#include "core/log.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vantor::log {
namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;  // replaced whole, so an emitter keeps its copy alive
  std::atomic<bool> installed{false};
};

// Never destroyed: threads the interpreter leaves running at exit may still emit while the
// process's static objects are torn down, and would copy a sink being freed under them.
SinkSlot& slot() {
  static SinkSlot& instance = *new SinkSlot;
  return instance;
}

// An event kept by a HoldEvents, owning what the emitter's event only viewed.
struct HeldEvent {
  Level level;
  std::string target;
  std::vector<std::string> names;
  std::vector<Value> values;
};

struct Held {
  bool holding = false;
  std::vector<HeldEvent> events;
};

thread_local Held tls_held;

std::shared_ptr<const Sink> current_sink() {
  std::lock_guard lock(slot().mutex);
  return slot().sink;
}

void hand_to_sink(const Sink& sink, const HeldEvent& held) {
  std::vector<Field> fields;
  fields.reserve(held.names.size());
  for (std::size_t i = 0; i < held.names.size(); ++i) fields.push_back(Field{held.names[i], held.values[i]});
  sink(Event{held.level, held.target, std::span<const Field>(fields)});
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

Sink set_sink(Sink sink) {
  SinkSlot& s = slot();
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lock(s.mutex);
  std::shared_ptr<const Sink> previous = std::exchange(s.sink, std::move(next));
  s.installed.store(s.sink != nullptr, std::memory_order_release);
  return previous ? *previous : Sink{};
}

bool enabled() { return slot().installed.load(std::memory_order_acquire); }

void emit(Level level, std::string_view target, std::initializer_list<Field> fields) {
  if (!enabled()) return;
  if (tls_held.holding) {
    HeldEvent held{level, std::string(target), {}, {}};
    held.names.reserve(fields.size());
    held.values.reserve(fields.size());
    for (const Field& field : fields) {
      held.names.emplace_back(field.name);
      held.values.push_back(field.value);
    }
    tls_held.events.push_back(std::move(held));
    return;
  }
  std::shared_ptr<const Sink> sink = current_sink();
  if (sink) (*sink)(Event{level, target, std::span<const Field>(fields.begin(), fields.size())});
}

HoldEvents::HoldEvents() noexcept : outermost_(!tls_held.holding) { tls_held.holding = true; }

HoldEvents::~HoldEvents() {
  deliver();
  if (outermost_) tls_held.holding = false;
}

bool HoldEvents::holds_any() const noexcept { return outermost_ && !tls_held.events.empty(); }

void HoldEvents::deliver() noexcept {
  if (!outermost_ || tls_held.events.empty()) return;
  // The sink may emit, or hold again (a call made from it), while these are handed over.
  std::vector<HeldEvent> events = std::move(tls_held.events);
  tls_held.events.clear();
  tls_held.holding = false;
  if (std::shared_ptr<const Sink> sink = current_sink()) {
    for (const HeldEvent& held : events) {
      try {
        hand_to_sink(*sink, held);
      } catch (const std::exception&) {
        // A sink that throws loses that event only, as it would have from emit's caller.
      }
    }
  }
  tls_held.holding = true;
}

}  // namespace vantor::log
