// The asynchronous sequence that a streamed completion returns: items are chunks or errors,
// pulled one at a time by the one consumer that owns the stream.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "core/stream_chunk.hpp"
#include "runtime/task.hpp"
#include "util/ring_queue.hpp"

namespace vantor {

struct StreamSizeHint {
  std::size_t lower = 0;
  std::optional<std::size_t> upper;  // none: unknown

  friend bool operator==(const StreamSizeHint&, const StreamSizeHint&) = default;
};

class CompletionStream {
 public:
  using Item = Result<StreamChunk>;
  // Items a decoder has made and its reader not yet taken, oldest first.
  using ItemQueue = RingQueue<Item>;

  // What a provider implements: its stream decoder over the response body, which leaves the items
  // it makes in its queue for the stream to hand over from there. It is asked for more only when
  // the consumer waits with the queue empty, so an unread body stays paused; destroying it
  // abandons the body.
  class Source {
   public:
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source() = default;

   protected:
    // Runs while the queue is empty and the source has not ended: waits for what comes next and
    // queues its items, or ends the source. The stream asks again while the queue is still empty.
    virtual Task<void> refill() = 0;

    ItemQueue& queue() noexcept { return items_; }
    // No item follows those queued.
    void end() noexcept { ended_ = true; }
    bool ended() const noexcept { return ended_; }

   private:
    friend class CompletionStream;

    ItemQueue items_;
    bool ended_ = false;
  };

  // A stream that has already ended.
  CompletionStream() = default;
  explicit CompletionStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}

  // A stream over items already at hand (a finished response turned into chunks), yielded in
  // order and then the end.
  static CompletionStream from_items(std::vector<Item> items);

  CompletionStream(CompletionStream&&) noexcept = default;
  CompletionStream& operator=(CompletionStream&&) noexcept = default;
  CompletionStream(const CompletionStream&) = delete;
  CompletionStream& operator=(const CompletionStream&) = delete;

  // The one way an item leaves the stream. When the next item is at hand (decoded from a piece of
  // the body that came earlier) or the end is known: `taker(item)` runs on the item in its place
  // (it may move from it, or throw: the item is gone either way), `taker(nullptr)` at the end, and
  // true. False, without a call, when the item must first be waited for (next()). After the end,
  // the end again; the source is released as soon as the end is handed over, so the transfer
  // behind it is freed without waiting for the drop.
  template <class Take>
  bool take(Take&& taker);

  // Waits until take() can hand something over, then takes it: the item moved out of its place,
  // or none at the end. One call at a time; the stream must stay in place while it is pending.
  Task<std::optional<Item>> next();

  // Whether take() hands something over now (an item at hand, or the end).
  bool ready() const noexcept { return !source_ || !source_->items_.empty() || source_->ended_; }

  // While not ready(): waits for the source's next items or its end; the caller waits again while
  // the stream is still not ready. It is the source's own step, with no frame of the stream's
  // between: a reader that takes in a coroutine of its own,
  //   while (!stream.ready()) co_await stream.refill();
  //   stream.take(taker);
  // keeps one coroutine frame less suspended per waiting stream than one awaiting next().
  Task<void> refill() { return source_->refill(); }

  // The next item moved out of its place, or none at the end; only when ready().
  std::optional<Item> take_ready();

  // Lower bound and optional upper bound of the items still to come; {0, 0} once ended.
  StreamSizeHint size_hint() const;

  bool ended() const noexcept { return source_ == nullptr; }

 private:
  std::unique_ptr<Source> source_;
};

template <class Take>
bool CompletionStream::take(Take&& taker) {
  if (source_) {
    ItemQueue& items = source_->items_;
    if (!items.empty()) {
      struct Drop {
        ItemQueue& items;
        ~Drop() { items.pop_front(); }
      } drop{items};
      taker(&items.front());
      return true;
    }
    if (!source_->ended_) return false;
    source_.reset();
  }
  taker(static_cast<Item*>(nullptr));
  return true;
}

}  // namespace vantor
