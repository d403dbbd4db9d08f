#include <gtest/gtest.h>

#include <memory>
#include <optional>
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
