// A process-wide facade for structured log events. The library emits; the application decides
// where events go by installing a sink. No sink is installed by default, and without one an
// event costs a single atomic load.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantor::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// A field value: plain text or an unsigned count.
using Value = std::variant<std::string, std::uint64_t>;

struct Field {
  std::string_view name;
  Value value;
};

struct Event {
  Level level;
  std::string_view target;     // the emitting module, e.g. "vantor::client"
  std::span<const Field> fields;  // "message" first, then the event's own fields
};

using Sink = std::function<void(const Event&)>;

// Installs the sink that receives every event from now on (an empty function removes it);
// returns the sink it replaces. Safe to call from any thread; a sink is called on the emitting
// thread, on the thread the event was sent back to, or on the delivering thread (see below).
Sink set_sink(Sink sink);

// Whether a sink is installed: lets callers skip building costly field values.
bool enabled();

void emit(Level level, std::string_view target, std::initializer_list<Field> fields);

// While one lives, the events this thread emits are kept, and reach the sink when the outermost
// one ends: a thread that runs work others wait on (the handlers of a runtime shared by several
// callers) lets go of that work before a sink, which may block or call back in, sees its events.
// Events of work done for another thread (see FindOrigin) are not kept here but go back to it.
class HoldEvents {
 public:
  HoldEvents() noexcept;
  ~HoldEvents();
  HoldEvents(const HoldEvents&) = delete;
  HoldEvents& operator=(const HoldEvents&) = delete;

  // Whether events are kept, waiting for deliver(), or have gone back to their threads since the
  // last deliver() (whose waits a driver then wakes by giving back its turn).
  bool holds_any() const noexcept;
  // Hands the kept events to the sink now (the outermost hold only); later ones are kept again.
  void deliver() noexcept;

 private:
  bool outermost_;
};

// Where the events of a thread's calls go back to when another thread runs their work: each thread
// has one from its first use. Origins are never freed (a thread that ends leaves its one to a later
// thread), so work that outlives its caller never finds a dangling one.
class Origin;
Origin* this_thread_origin();

// While one lives, each event this thread emits is asked `find()` for the origin of the work that
// emits it (a runtime's driver running the handlers of other callers' tasks): an event of another
// thread's work goes back to that thread, which delivers it from its own wait (deliver_returned);
// one whose origin is this thread's, or unknown (nullptr), stays here. `find` may be called from
// inside any handler of that work, so it must take no lock such a handler may hold.
class FindOrigin {
 public:
  explicit FindOrigin(const std::function<Origin*()>& find) noexcept;
  ~FindOrigin();
  FindOrigin(const FindOrigin&) = delete;
  FindOrigin& operator=(const FindOrigin&) = delete;

 private:
  const std::function<Origin*()>* previous_;
};

// Hands the sink the events other threads sent back to this one, in the order they came. For a
// thread waiting for its calls, holding no lock (the sink may block or call back in). Events sent
// back to a thread that has ended go to the delivering thread (HandOffEvents).
void deliver_returned() noexcept;

// While one lives, the events this thread emits go to the log's own delivering thread, which hands
// them to the sink one at a time, in order: a thread whose work others wait for (a runtime worker)
// never waits for a sink, which may itself wait for that work (a handler that awaits a call).
class HandOffEvents {
 public:
  HandOffEvents() noexcept;
  ~HandOffEvents();
  HandOffEvents(const HandOffEvents&) = delete;
  HandOffEvents& operator=(const HandOffEvents&) = delete;

 private:
  bool previous_;
};

}  // namespace vantor::log
