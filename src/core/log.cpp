#include "core/log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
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

HeldEvent held_copy(Level level, std::string_view target, std::initializer_list<Field> fields) {
  HeldEvent held{level, std::string(target), {}, {}};
  held.names.reserve(fields.size());
  held.values.reserve(fields.size());
  for (const Field& field : fields) {
    held.names.emplace_back(field.name);
    held.values.push_back(field.value);
  }
  return held;
}

struct Held {
  bool holding = false;
  std::vector<HeldEvent> events;
  bool sent_back = false;  // an event went back to another thread while holding
};

thread_local Held tls_held;
thread_local const std::function<Origin*()>* tls_find_origin = nullptr;
thread_local bool tls_hand_off = false;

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

void hand_all_to_sink(const std::vector<HeldEvent>& events) noexcept {
  if (events.empty()) return;
  if (std::shared_ptr<const Sink> sink = current_sink()) {
    for (const HeldEvent& held : events) {
      try {
        hand_to_sink(*sink, held);
      } catch (const std::exception&) {
        // A sink that throws loses that event only, as it would have from emit's caller.
      }
    }
  }
}

// ---- the delivering thread: started on the first event handed off, never ended (a thread the
// interpreter leaves running at exit may still hand events off). A forked child starts its own.

struct Delivering {
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<HeldEvent> queue;
  bool started = false;
};

// Never destroyed, as the sink slot; replaced in a forked child.
Delivering*& delivering_now() {
  static Delivering* delivering = new Delivering;
  return delivering;
}

void run_delivering(Delivering& delivering) {
  std::vector<HeldEvent> batch;
  for (;;) {
    {
      std::unique_lock lock(delivering.mutex);
      delivering.ready.wait(lock, [&] { return !delivering.queue.empty(); });
      batch.swap(delivering.queue);
    }
    hand_all_to_sink(batch);
    batch.clear();
  }
}

void hand_off(HeldEvent held) noexcept {
  static const bool fork_handled = [] {
    // What the parent's thread held (its lock, its queue) is left behind: the child starts afresh.
    ::pthread_atfork(nullptr, nullptr, [] { delivering_now() = new Delivering; });
    return true;
  }();
  (void)fork_handled;
  Delivering& delivering = *delivering_now();
  try {
    std::lock_guard lock(delivering.mutex);
    if (!delivering.started) {
      std::thread([&delivering] { run_delivering(delivering); }).detach();
      delivering.started = true;
    }
    delivering.queue.push_back(std::move(held));
  } catch (...) {
    return;  // no memory or no thread: the event is lost, never its emitter
  }
  delivering.ready.notify_one();
}

}  // namespace

// ---- origins

class Origin {
 public:
  // An event of this origin's work made on another thread.
  void send_back(HeldEvent held) {
    {
      std::lock_guard lock(mutex_);
      if (leased_) {
        returned_.push_back(std::move(held));
        return;
      }
    }
    hand_off(std::move(held));  // its thread has ended
  }

  std::vector<HeldEvent> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(returned_, {});
  }

  void lease() {
    std::lock_guard lock(mutex_);
    leased_ = true;
  }

  // Its thread ends: what came back for it and was not delivered goes to the delivering thread.
  void release() {
    std::vector<HeldEvent> left;
    {
      std::lock_guard lock(mutex_);
      leased_ = false;
      left = std::exchange(returned_, {});
    }
    for (HeldEvent& held : left) hand_off(std::move(held));
  }

 private:
  std::mutex mutex_;
  std::vector<HeldEvent> returned_;
  bool leased_ = false;
};

namespace {

struct OriginPool {
  std::mutex mutex;
  std::vector<Origin*> free;
};

OriginPool& origin_pool() {
  static OriginPool& pool = *new OriginPool;  // never destroyed, as the origins
  return pool;
}

// The calling thread's origin, leased from the pool on first use and given back when it ends.
struct OriginLease {
  Origin* origin = nullptr;

  Origin* get() {
    if (origin == nullptr) {
      OriginPool& pool = origin_pool();
      {
        std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
          origin = pool.free.back();
          pool.free.pop_back();
        }
      }
      if (origin == nullptr) origin = new Origin;
      origin->lease();
    }
    return origin;
  }

  ~OriginLease() {
    if (origin == nullptr) return;
    origin->release();
    OriginPool& pool = origin_pool();
    std::lock_guard lock(pool.mutex);
    pool.free.push_back(origin);
  }
};

thread_local OriginLease tls_origin;

// Where an event emitted now belongs: another thread's origin, or nullptr for this thread.
Origin* elsewhere() {
  if (tls_find_origin == nullptr) return nullptr;
  Origin* origin = (*tls_find_origin)();
  return origin == tls_origin.origin ? nullptr : origin;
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
  if (tls_hand_off) {
    hand_off(held_copy(level, target, fields));
    return;
  }
  if (Origin* origin = elsewhere()) {
    origin->send_back(held_copy(level, target, fields));
    if (tls_held.holding) tls_held.sent_back = true;
    return;
  }
  if (tls_held.holding) {
    tls_held.events.push_back(held_copy(level, target, fields));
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

bool HoldEvents::holds_any() const noexcept {
  return outermost_ && (!tls_held.events.empty() || tls_held.sent_back);
}

void HoldEvents::deliver() noexcept {
  if (!outermost_) return;
  tls_held.sent_back = false;
  if (tls_held.events.empty()) return;
  // The sink may emit, or hold again (a call made from it), while these are handed over.
  std::vector<HeldEvent> events = std::move(tls_held.events);
  tls_held.events.clear();
  tls_held.holding = false;
  hand_all_to_sink(events);
  tls_held.holding = true;
}

Origin* this_thread_origin() { return tls_origin.get(); }

FindOrigin::FindOrigin(const std::function<Origin*()>& find) noexcept
    : previous_(std::exchange(tls_find_origin, &find)) {}

FindOrigin::~FindOrigin() { tls_find_origin = previous_; }

void deliver_returned() noexcept {
  if (tls_origin.origin == nullptr) return;  // nothing was ever sent back here
  std::vector<HeldEvent> events;
  try {
    events = tls_origin.origin->take();
  } catch (...) {
    return;
  }
  // A sink that calls a client waits, and so delivers what came back meanwhile, in its turn.
  hand_all_to_sink(events);
}

HandOffEvents::HandOffEvents() noexcept : previous_(std::exchange(tls_hand_off, true)) {}

HandOffEvents::~HandOffEvents() { tls_hand_off = previous_; }

}  // namespace vantor::log
