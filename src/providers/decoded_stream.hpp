// A CompletionStream::Source over a streamed HTTP body and a provider's pure stream decoder:
// the body is read only while the consumer asks for items, so an unread stream stays paused.
//
// The decoder is a state machine with
//   void feed(std::string_view bytes, CompletionStream::ItemQueue& out);
//   void finish(CompletionStream::ItemQueue& out);   // the body ended
//   void stop();                                     // the body failed; nothing follows
//   bool stopped() const;                            // no further items will come
// A transport failure is one Error::Network item, then the end. Once the decoder has stopped, the
// rest of the body is of no use: the transfer is let go of at once (aborted if still running).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/completion_stream.hpp"
#include "http/http_client.hpp"

namespace vantor {

template <class Decoder>
class DecodedStreamSource final : public CompletionStream::Source {
 public:
  DecodedStreamSource(http::HttpStream body, Decoder decoder) : body_(std::move(body)), decoder_(std::move(decoder)) {}

  Task<std::optional<CompletionStream::Item>> next() override {
    while (pending_.empty()) {
      if (decoder_.stopped()) co_return std::nullopt;
      Result<std::optional<std::string>> piece = co_await body_->next_piece();
      if (!piece) {
        decoder_.stop();
        body_.reset();
        co_return std::move(piece).error();
      }
      if (!*piece) {
        decoder_.finish(pending_);
      } else {
        decoder_.feed(**piece, pending_);
      }
      if (decoder_.stopped()) body_.reset();
    }
    CompletionStream::Item item = std::move(pending_.front());
    pending_.pop_front();
    co_return item;
  }

  // A piece of the body usually decodes into many items; all but the first are taken here.
  bool try_next(std::optional<CompletionStream::Item>& item) override {
    item.reset();
    if (pending_.empty()) return decoder_.stopped();
    item.emplace(std::move(pending_.front()));
    pending_.pop_front();
    return true;
  }
  CompletionStream::Item* item_at_hand() override { return pending_.empty() ? nullptr : &pending_.front(); }
  void drop_item_at_hand() override { pending_.pop_front(); }

 private:
  std::optional<http::HttpStream> body_;  // none once the decoder has stopped
  Decoder decoder_;
  CompletionStream::ItemQueue pending_;
};

template <class Decoder>
CompletionStream decoded_stream(http::HttpStream body, Decoder decoder) {
  return CompletionStream(std::make_unique<DecodedStreamSource<Decoder>>(std::move(body), std::move(decoder)));
}

}  // namespace vantor
