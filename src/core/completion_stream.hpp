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

  // Lower bound and optional upper bound of the items still to come; {0, 0} once ended.
  StreamSizeHint size_hint() const;

  bool ended() const noexcept { return source_ == nullptr; }

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace vantor
