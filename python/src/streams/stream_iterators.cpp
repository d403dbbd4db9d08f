#include "streams/stream_iterators.hpp"

#include "blocking_wait.hpp"

#include <Python.h>

#include <atomic>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "asyncio_bridge/bridge.hpp"
#include "asyncio_bridge/ready_awaitable.hpp"
#include "core/stream_chunk.hpp"
#include "errors.hpp"
#include "runtime/runtime.hpp"
#include "streams/async_lock.hpp"
#include "types/stream.hpp"

namespace vantor::py {

// ---- the shared stream and its one step ---------------------------------------------------------

// What one step takes: an item, or none at the end. It stays as the stream gave it until it
// becomes its Python object, so that a chunk moves only once more, into that object.
using StreamStep = std::optional<CompletionStream::Item>;

constexpr const char* kEndedByCancelledRead = "The stream was ended when a read of it was cancelled";

class SharedStream;

// An asynchronous step's outcome on its way to its asyncio future. Dropped undelivered (the
// future was cancelled after the step had taken its item), it abandons the stream.
class AsyncStep {
 public:
  AsyncStep(StreamStep&& step, std::shared_ptr<SharedStream> stream) noexcept
      : step_(std::move(step)), stream_(std::move(stream)) {}
  AsyncStep(AsyncStep&&) noexcept = default;
  AsyncStep& operator=(AsyncStep&&) = delete;
  AsyncStep(const AsyncStep&) = delete;
  AsyncStep& operator=(const AsyncStep&) = delete;
  ~AsyncStep();

  // The step for its future, which has it from now on.
  StreamStep delivered() && {
    stream_.reset();
    return std::move(step_);
  }

 private:
  StreamStep step_;
  std::shared_ptr<SharedStream> stream_;  // until delivered
};

// A read that is cancelled (a timeout, task.cancel(), Ctrl-C) ends the stream, and its transfer is
// freed at once rather than left paused, its connection open, for as long as the iterator happens
// to be kept (a cancelled task keeps it). A step cancelled while it waits for the network cuts the
// transfer as it unwinds; one whose item had come already abandons the stream (AsyncStep).
// Reading on gives the reason once, then the end.
class SharedStream {
 public:
  explicit SharedStream(CompletionStream stream) : stream_(std::move(stream)) {}

  // The one way an item leaves the stream for either iterator. Without waiting: when the turn is
  // free and the item is at hand (or the end is known), `take` gets the item in the stream's own
  // place (CompletionStream::take), so a chunk moves only into its Python object; true. False
  // otherwise: then next_step waits for it.
  template <class Take>
  bool try_take(Take&& take) {
    std::optional<AsyncLock::Guard> turn = lock_.try_acquire();
    if (!turn) return false;
    end_if_abandoned();
    return stream_.take(std::forward<Take>(take));
  }

  // Waits its turn and for the item, then takes exactly one: a StreamStep, or an AsyncStep for a
  // future. The reference held by the step keeps the stream alive while it runs, even when the
  // iterator object is gone.
  // It awaits the source's steps directly (CompletionStream::refill) and takes the item straight
  // into its result: a waiting step keeps one frame less than it would awaiting
  // CompletionStream::next(), and no room for the item besides its result's.
  template <class Step>
  static Task<Step> next_step(std::shared_ptr<SharedStream> self) {
    AsyncLock::Guard turn = co_await self->lock_.acquire();
    self->end_if_abandoned();
    while (!self->stream_.ready()) co_await self->stream_.refill();
    if constexpr (std::is_same_v<Step, AsyncStep>) {
      // Through a reference: the arguments are evaluated in either order, and `self` may be moved
      // from first; the step's own reference keeps the stream alive.
      CompletionStream& stream = self->stream_;
      co_return AsyncStep(stream.take_ready(), std::move(self));
    } else {
      co_return self->stream_.take_ready();
    }
  }

  // A cancelled read lost the item its step had taken: the stream ends now, or, while another
  // step holds it, at the next step.
  void abandon() {
    abandoned_.store(true, std::memory_order_relaxed);
    if (std::optional<AsyncLock::Guard> turn = lock_.try_acquire()) end_if_abandoned();
  }

 private:
  // With the turn held.
  void end_if_abandoned() {
    if (abandoned_.load(std::memory_order_relaxed)) {
      abandoned_.store(false, std::memory_order_relaxed);
      end();
    }
  }
  void end() { stream_ = CompletionStream::from_items({Error::stream(kEndedByCancelledRead)}); }

  AsyncLock lock_;
  CompletionStream stream_;
  std::atomic<bool> abandoned_{false};
};

AsyncStep::~AsyncStep() {
  if (!stream_) return;
  try {
    stream_->abandon();
  } catch (...) {
    // Out of memory: the stream goes when the iterator does.
  }
}

namespace {

// A chunk's Python object; an error item raised as the exception of its kind (every one a
// RuntimeError). Not for the end.
glue::Ref item_to_python(CompletionStream::Item&& item) {
  if (!item.ok()) raise_pending(to_python_stream_exception(std::move(item).error()));
  return make_stream_chunk(std::move(item).value());
}

// ---- StreamIterator -----------------------------------------------------------------------------

std::optional<glue::Ref> iterator_next(const StreamIterator& self) {
  // block_on refuses a runtime thread; say so as Python users expect instead of as an internal fault.
  if (Runtime::on_runtime_thread()) {
    glue::raise(PyExc_RuntimeError, "a stream cannot be iterated on a thread of a runtime");
  }
  // An item decoded from an earlier piece of the body is taken at once; otherwise the step waits
  // with the interpreter lock released, yet lets Ctrl-C through: an interrupt cancels the step,
  // which aborts the transfer.
  std::optional<glue::Ref> chunk;
  const bool at_hand = self.stream->try_take([&chunk](CompletionStream::Item* item) {
    if (item) chunk = item_to_python(std::move(*item));
  });
  if (at_hand) return chunk;
  StreamStep step = wait_interruptibly(*self.runtime, SharedStream::next_step<StreamStep>(self.stream));
  if (!step) return std::nullopt;
  return item_to_python(std::move(*step));
}

constexpr glue::SlotDef kIteratorSlots[] = {glue::iter_self(), glue::next<&iterator_next>()};

// ---- AsyncStreamIterator ------------------------------------------------------------------------

// Runs under the interpreter lock when the step has its item (none: the end); what it raises,
// the awaitable raises.
glue::Ref async_step_result(CompletionStream::Item* item) {
  if (!item) {
    PyErr_SetNone(PyExc_StopAsyncIteration);
    throw glue::PythonErrorSet{};
  }
  return item_to_python(std::move(*item));
}

glue::Ref async_iterator_next(const AsyncStreamIterator& self) {
  // The loop comes first: without a running loop, no item may be taken (and lost).
  bridge::require_running_loop();
  glue::Ref ready;
  const bool at_hand = self.stream->try_take([&ready](CompletionStream::Item* item) {
    ready = bridge::ready_awaitable([item] { return async_step_result(item); });
  });
  if (at_hand) return ready;
  return bridge::spawn_awaitable(SharedStream::next_step<AsyncStep>(self.stream), [](AsyncStep step) {
    StreamStep delivered = std::move(step).delivered();
    return async_step_result(delivered ? &*delivered : nullptr);
  });
}

constexpr glue::SlotDef kAsyncIteratorSlots[] = {glue::aiter_self(), glue::anext<&async_iterator_next>()};

}  // namespace

StreamIterator::~StreamIterator() {
  stream.reset();
  if (runtime) runtime->run_ready();
}

glue::Ref make_stream_iterator(CompletionStream stream, std::shared_ptr<Runtime> runtime) {
  return glue::Class<StreamIterator>::create(
      StreamIterator{std::move(runtime), std::make_shared<SharedStream>(std::move(stream))});
}

glue::Ref make_async_stream_iterator(CompletionStream stream) {
  return glue::Class<AsyncStreamIterator>::create(AsyncStreamIterator{std::make_shared<SharedStream>(std::move(stream))});
}

template <>
const glue::ClassSpec glue::Class<StreamIterator>::spec = {
    .name = "StreamIterator",
    .doc = "Synchronous stream iterator for blocking contexts.",
    .slots = kIteratorSlots,
};

template <>
const glue::ClassSpec glue::Class<AsyncStreamIterator>::spec = {
    .name = "AsyncStreamIterator",
    .doc = "Async stream iterator for async contexts.",
    .slots = kAsyncIteratorSlots,
};

}  // namespace vantor::py
