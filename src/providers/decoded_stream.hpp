// A CompletionStream::Source over a streamed HTTP body and a provider's pure stream decoder:
// the body is read only while the consumer asks for items, so an unread stream stays paused.
//
// The decoder is a state machine with
//   void feed(std::string_view bytes, CompletionStream::ItemQueue& out);
//   void finish(CompletionStream::ItemQueue& out);   // the body ended
//   void stop();                                     // the body failed; nothing follows
//   bool stopped() const;                            // no further items will come
// and, where it has one,
//   std::optional<Error> refused_head(const http::ResponseHead& head) const;  // not its stream
// which is asked before the body is read: an error it gives is the stream's one item.
// A transport failure is one Error::Network item, then the end. Once the decoder has stopped, the
// rest of the body is of no use: the transfer is let go of at once (aborted if still running).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/free_memory.hpp"
#include "http/http_client.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

template <class Decoder>
class DecodedStreamSource final : public CompletionStream::Source {
 public:
  DecodedStreamSource(http::HttpStream body, Decoder decoder) : body_(std::move(body)), decoder_(std::move(decoder)) {}

 private:
  // A piece of the body usually decodes into many items, which the stream hands over one by one
  // before it asks for the next piece.
  Task<void> refill() override {
    if (!head_checked_) check_head();
    while (queue().empty() && !decoder_.stopped()) {
      Result<std::optional<std::string>> piece = co_await body_->next_piece();
      if (!piece) {
        decoder_.stop();
        queue().push_back(std::move(piece).error());
      } else if (!*piece) {
        decoder_.finish(queue());
      } else {
        decoder_.feed(**piece, queue());
      }
    }
    if (decoder_.stopped()) {
      body_.reset();
      end();
    }
  }

  // Not inline in refill(): a coroutine keeps every local of its body in its frame, and this
  // error's room would be kept by every waiting stream.
  void check_head() {
    head_checked_ = true;
    if constexpr (requires(const Decoder& decoder) { decoder.refused_head(*body_); }) {
      if (std::optional<Error> refused = decoder_.refused_head(*body_)) {
        decoder_.stop();
        queue().push_back(std::move(*refused));
      }
    }
  }

  http::GiveBackOwedMemoryAtEnd give_back_;  // first: destroyed after the decoder's buffers
  std::optional<http::HttpStream> body_;  // none once the decoder has stopped
  Decoder decoder_;
  bool head_checked_ = false;
};

template <class Decoder>
CompletionStream decoded_stream(http::HttpStream body, Decoder decoder) {
  return CompletionStream(std::make_unique<DecodedStreamSource<Decoder>>(std::move(body), std::move(decoder)));
}

}  // namespace vantor
