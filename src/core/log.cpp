#include "core/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace vantor::log {
namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const Sink> sink;  // replaced whole, so an emitter keeps its copy alive
  std::atomic<bool> installed{false};
};

SinkSlot& slot() {
  static SinkSlot instance;
  return instance;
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
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  if (sink) (*sink)(Event{level, target, std::span<const Field>(fields.begin(), fields.size())});
}

}  // namespace vantor::log
