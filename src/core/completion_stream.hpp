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

  // What a provider implements: its stream decoder over the response body. It is pulled only
  // when the consumer asks, so an unread body stays paused; destroying it abandons the body.
  class Source {
   public:
    virtual ~Source() = default;
    // The next item, or none at the end. An error item does not by itself end the sequence.
    virtual Task<std::optional<Item>> next() = 0;
    // What next() would give without waiting: true with `item` set (none at the end) when the
    // next item is already at hand; false when it needs the network (then call next()).
    virtual bool try_next(std::optional<Item>& item) {
      (void)item;
      return false;
    }
    // The next item when it is at hand, left in its place for the caller to move from, or
    // nullptr; drop_item_at_hand() then removes it. A source that keeps decoded items in a queue
    // hands them over this way without a move out of the queue first.
    virtual Item* item_at_hand() { return nullptr; }
    virtual void drop_item_at_hand() {}
    virtual StreamSizeHint size_hint() const { return {}; }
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

  // The next item, or none at the end; after the end, the end again. The source is released as
  // soon as it reports its end, so the transfer behind it is freed without waiting for the drop.
  // One call at a time; the stream must stay in place while a call is pending.
  Task<std::optional<Item>> next();

  // next() without waiting, when the item is already at hand (decoded from a piece of the body
  // that came earlier): true with `item` set (none at the end), false when next() must wait. Lets
  // a consumer take buffered items without a trip through the runtime. Same rules as next().
  bool try_next(std::optional<Item>& item);

  // try_next for a consumer that moves the item on at once: `take(item)` runs on the item in
  // its place (it may move from it, or throw: the item is gone either way), `take(nullptr)` at
  // the end. False, without a call, when next() must wait.
  template <class Take>
  bool try_take(Take&& take);

  // Lower bound and optional upper bound of the items still to come; {0, 0} once ended.
  StreamSizeHint size_hint() const;

  bool ended() const noexcept { return source_ == nullptr; }

 private:
  std::unique_ptr<Source> source_;
};

template <class Take>
bool CompletionStream::try_take(Take&& take) {
  if (source_) {
    if (Item* item = source_->item_at_hand()) {
      struct DropItem {
        Source& source;
        ~DropItem() { source.drop_item_at_hand(); }
      } drop{*source_};
      take(item);
      return true;
    }
  }
  std::optional<Item> item;
  if (!try_next(item)) return false;
  take(item ? &*item : nullptr);
  return true;
}

}  // namespace vantor
