#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/completion_stream.hpp"
#include "core_test_support.hpp"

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

  Task<std::optional<CompletionStream::Item>> next() override {
    if (position_ == items_.size()) {
      ++*pulls_after_end_;
      co_return std::nullopt;
    }
    co_return items_[position_++];
  }

 private:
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

// Decoded items waiting in a queue, as a provider's decoder leaves them, with the body ended.
class QueuedSource final : public CompletionStream::Source {
 public:
  explicit QueuedSource(std::vector<CompletionStream::Item> items) : items_(items.begin(), items.end()) {}

  Task<std::optional<CompletionStream::Item>> next() override { co_return std::nullopt; }
  bool try_next(std::optional<CompletionStream::Item>& item) override {
    item.reset();
    return items_.empty();  // only the end is taken this way; items go through item_at_hand
  }
  CompletionStream::Item* item_at_hand() override { return items_.empty() ? nullptr : &items_.front(); }
  void drop_item_at_hand() override { items_.pop_front(); }

 private:
  std::deque<CompletionStream::Item> items_;
};

// What try_take handed over, in order: each chunk's event type, or "end".
std::vector<std::string> take_all(CompletionStream& stream, bool throw_at_first) {
  std::vector<std::string> seen;
  bool ended = false;
  while (!ended) {
    try {
      EXPECT_TRUE(stream.try_take([&](CompletionStream::Item* item) {
        if (!item) {
          seen.emplace_back("end");
          ended = true;
          return;
        }
        seen.emplace_back(item->ok() ? std::string(vantor::member_name((*item)->event_type)) : "error");
        CompletionStream::Item taken = std::move(*item);
        if (throw_at_first && seen.size() == 1) throw std::runtime_error("the taker failed");
      }));
    } catch (const std::runtime_error&) {
    }
  }
  return seen;
}

}  // namespace

// Items at hand are taken in their place, in order, also from a source that only has try_next;
// an item whose taker throws is gone all the same, and the end is told once the items are.
TEST(CoreCompletionStream, TakingItemsAtHand) {
  auto items = [] {
    return std::vector<CompletionStream::Item>{StreamChunk{StreamEventType::MessageStart}, Error::stream("hiccup"),
                                                StreamChunk{StreamEventType::MessageStop}};
  };
  const std::vector<std::string> all{"MessageStart", "error", "MessageStop", "end"};
  for (const bool queued : {true, false}) {
    for (const bool throw_at_first : {false, true}) {
      SCOPED_TRACE(std::string(queued ? "queued source" : "items source") + (throw_at_first ? ", taker throws" : ""));
      CompletionStream stream = queued ? CompletionStream(std::make_unique<QueuedSource>(items()))
                                       : CompletionStream::from_items(items());
      EXPECT_EQ(take_all(stream, throw_at_first), all);
      EXPECT_TRUE(stream.ended());
    }
  }
}
