#include "core/completion_stream.hpp"

#include <deque>

namespace vantor {
namespace {

// Yields items already at hand, in order.
class ItemsSource final : public CompletionStream::Source {
 public:
  explicit ItemsSource(std::vector<CompletionStream::Item> items) : items_(items.begin(), items.end()) {}

  Task<std::optional<CompletionStream::Item>> next() override {
    if (items_.empty()) co_return std::nullopt;
    CompletionStream::Item item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

  bool try_next(std::optional<CompletionStream::Item>& item) override {
    item.reset();
    if (items_.empty()) return true;
    item.emplace(std::move(items_.front()));
    items_.pop_front();
    return true;
  }

  StreamSizeHint size_hint() const override { return {items_.size(), items_.size()}; }

 private:
  std::deque<CompletionStream::Item> items_;
};

}  // namespace

CompletionStream CompletionStream::from_items(std::vector<Item> items) {
  return CompletionStream(std::make_unique<ItemsSource>(std::move(items)));
}

Task<std::optional<CompletionStream::Item>> CompletionStream::next() {
  if (!source_) co_return std::nullopt;
  std::optional<Item> item = co_await source_->next();
  if (!item) source_.reset();
  co_return item;
}

bool CompletionStream::try_next(std::optional<Item>& item) {
  item.reset();
  if (!source_) return true;
  if (!source_->try_next(item)) return false;
  if (!item) source_.reset();
  return true;
}

StreamSizeHint CompletionStream::size_hint() const {
  if (!source_) return {0, 0};
  return source_->size_hint();
}

}  // namespace vantor
