#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_test_support.hpp"
#include "runtime/completion_stream.hpp"

using vantor::CompletionStream;
using vantor::Error;
using vantor::StreamChunk;
using vantor::StreamEventType;
using vantor::StreamSizeHint;
using vantor::Task;
using vantor::testing::run_task;

namespace {

// A source that reports its own destruction, as a provider's body would abort its transfer.
class TrackedSource final : public CompletionStream::Source {
 public:
  TrackedSource(std::vector<CompletionStream::Item> items, bool* destroyed, int* pulls_after_end)
      : items_(std::move(items)), destroyed_(destroyed), pulls_after_end_(pulls_after_end) {}
  ~TrackedSource() override { *destroyed_ = true; }

 private:
  Task<void> refill() override {
    if (position_ == items_.size()) {
      ++*pulls_after_end_;
      end();
    } else {
      queue().push_back(items_[position_++]);
    }
    co_return;
  }

  std::vector<CompletionStream::Item> items_;
  std::size_t position_ = 0;
  bool* destroyed_;
  int* pulls_after_end_;
};

std::vector<CompletionStream::Item> drain(CompletionStream& stream) {
  std::vector<CompletionStream::Item> items;
  while (auto item = run_task(stream.next())) items.push_back(std::move(*item));
  return items;
}

}  // namespace

TEST(CoreCompletionStream, ErrorItemsDoNotEndTheSequence) {
  CompletionStream stream = CompletionStream::from_items({
      StreamChunk{StreamEventType::MessageStart},
      Error::stream("hiccup"),
      StreamChunk{StreamEventType::MessageStop},
  });
  EXPECT_EQ(stream.size_hint(), (StreamSizeHint{3, 3}));
  const auto items = drain(stream);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].ok());
  ASSERT_FALSE(items[1].ok());
  EXPECT_EQ(items[1].error().to_string(), "Stream error: hiccup");
  EXPECT_TRUE(items[2]->is_done());
}

TEST(CoreCompletionStream, EndIsReportedAgainAndReleasesTheSource) {
  bool destroyed = false;
  int pulls_after_end = 0;
  CompletionStream stream(std::make_unique<TrackedSource>(
      std::vector<CompletionStream::Item>{StreamChunk{StreamEventType::Ping}}, &destroyed, &pulls_after_end));
  EXPECT_EQ(stream.size_hint(), (StreamSizeHint{0, std::nullopt}));
  EXPECT_TRUE(run_task(stream.next()).has_value());
  EXPECT_FALSE(destroyed);
  EXPECT_FALSE(run_task(stream.next()).has_value());
  EXPECT_TRUE(destroyed);  // freed at the end, not at the drop
  EXPECT_FALSE(run_task(stream.next()).has_value());
  EXPECT_EQ(pulls_after_end, 1);  // the finished source is never asked again
  EXPECT_EQ(stream.size_hint(), (StreamSizeHint{0, 0}));
}

TEST(CoreCompletionStream, DroppingTheStreamDropsTheSource) {
  bool destroyed = false;
  int pulls_after_end = 0;
  {
    CompletionStream stream(std::make_unique<TrackedSource>(
        std::vector<CompletionStream::Item>{StreamChunk{}, StreamChunk{}}, &destroyed, &pulls_after_end));
    run_task(stream.next());
    CompletionStream moved = std::move(stream);
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(run_task(stream.next()).has_value());  // a moved-from stream is at its end
  }
  EXPECT_TRUE(destroyed);
}

namespace {

// Decoded items waiting in the queue, as a provider's decoder leaves them before the end of the
// body is known: waiting finds the end.
class QueuedSource final : public CompletionStream::Source {
 public:
  QueuedSource(std::vector<CompletionStream::Item> items, int* refills) : refills_(refills) {
    for (CompletionStream::Item& item : items) queue().push_back(std::move(item));
  }

 private:
  Task<void> refill() override {
    ++*refills_;
    end();
    co_return;
  }

  int* refills_;
};

// What take handed over, in order: each chunk's event type, or "end"; what next() gave, marked
// "waited", when take could not.
std::vector<std::string> take_all(CompletionStream& stream, bool throw_at_first) {
  std::vector<std::string> seen;
  bool ended = false;
  while (!ended) {
    try {
      const bool taken = stream.take([&](CompletionStream::Item* item) {
        if (!item) {
          seen.emplace_back("end");
          ended = true;
          return;
        }
        seen.emplace_back(item->ok() ? std::string(vantor::member_name((*item)->event_type)) : "error");
        CompletionStream::Item taken_item = std::move(*item);
        if (throw_at_first && seen.size() == 1) throw std::runtime_error("the taker failed");
      });
      if (!taken) {
        ended = !run_task(stream.next()).has_value();
        seen.emplace_back(ended ? "waited for the end" : "waited for an item");
      }
    } catch (const std::runtime_error&) {
    }
  }
  return seen;
}

}  // namespace

// Items at hand are taken in their place, in order, without waiting; an item whose taker throws
// is gone all the same, and the end is told once the items are: at once from a source that has
// ended, by waiting from one that has not yet.
TEST(CoreCompletionStream, TakingItemsAtHand) {
  auto items = [] {
    return std::vector<CompletionStream::Item>{StreamChunk{StreamEventType::MessageStart}, Error::stream("hiccup"),
                                                StreamChunk{StreamEventType::MessageStop}};
  };
  const std::vector<std::string> items_then{"MessageStart", "error", "MessageStop"};
  for (const bool queued : {true, false}) {
    for (const bool throw_at_first : {false, true}) {
      SCOPED_TRACE(std::string(queued ? "queued source" : "items source") + (throw_at_first ? ", taker throws" : ""));
      int refills = 0;
      CompletionStream stream = queued ? CompletionStream(std::make_unique<QueuedSource>(items(), &refills))
                                       : CompletionStream::from_items(items());
      EXPECT_EQ(stream.size_hint(), (StreamSizeHint{3, queued ? std::nullopt : std::optional<std::size_t>(3)}));
      std::vector<std::string> all = items_then;
      all.emplace_back(queued ? "waited for the end" : "end");
      EXPECT_EQ(take_all(stream, throw_at_first), all);
      EXPECT_EQ(refills, queued ? 1 : 0);
      EXPECT_TRUE(stream.ended());
    }
  }
}
