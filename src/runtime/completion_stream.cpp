#include "runtime/completion_stream.hpp"

namespace vantor {
namespace {

// Items already at hand, queued whole.
class ItemsSource final : public CompletionStream::Source {
 public:
  explicit ItemsSource(std::vector<CompletionStream::Item> items) {
    for (CompletionStream::Item& item : items) queue().push_back(std::move(item));
    end();
  }

 private:
  Task<void> refill() override { co_return; }  // never asked: it has ended
};

}  // namespace

CompletionStream CompletionStream::from_items(std::vector<Item> items) {
  return CompletionStream(std::make_unique<ItemsSource>(std::move(items)));
}

Task<std::optional<CompletionStream::Item>> CompletionStream::next() {
  while (!ready()) co_await refill();
  co_return take_ready();
}

std::optional<CompletionStream::Item> CompletionStream::take_ready() {
  std::optional<Item> next;
  take([&next](Item* item) {
    if (item) next.emplace(std::move(*item));
  });
  return next;
}

StreamSizeHint CompletionStream::size_hint() const {
  if (!source_) return {0, 0};
  const std::size_t queued = source_->items_.size();
  if (source_->ended_) return {queued, queued};
  return {queued, std::nullopt};
}

}  // namespace vantor
