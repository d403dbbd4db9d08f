// The shell of a stream decoder over one framing (data lines, NDJSON, lines, server-sent events,
// AWS event-stream): it owns the framing and the feed/finish/stop plumbing that
// decoded_stream.hpp asks for, and a provider's decoder keeps only its per-event logic.
//
//   class MyStreamDecoder : public providers::FramedDecoder<MyStreamDecoder, NdjsonDecoder> {
//     friend FramedDecoder;
//     void handle(std::string_view line, CompletionStream::ItemQueue& out);   // one unit of the framing
//     void at_end(CompletionStream::ItemQueue& out);   // optional: the body ended whole and nothing stopped it
//   };
//
// A unit the framing reports as an error (a UTF-8 or length fault, corrupt framing), its limit
// failure, or its own end error (a body cut inside a message) is the stream's last item. handle()
// may end the stream itself with stop() or stop_with(); the rest of the body is then not read.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "core/completion_stream.hpp"
#include "core/error.hpp"
#include "core/result.hpp"

namespace vantor::providers {

namespace detail {
template <class T>
inline constexpr bool kIsResult = false;
template <class T>
inline constexpr bool kIsResult<Result<T>> = true;
}  // namespace detail

template <class Decoder, class Framing>
class FramedDecoder {
 public:
  using Item = CompletionStream::Item;

  FramedDecoder() = default;
  explicit FramedDecoder(Framing framing) : framing_(std::move(framing)) {}

  void feed(std::string_view bytes, CompletionStream::ItemQueue& out) {
    if (stopped_) return;
    for (const auto& unit : framing_.feed(bytes)) {
      deliver(unit, out);
      if (stopped_) return;
    }
    if constexpr (requires { framing_.failure(); }) {
      if (const auto& failed = framing_.failure()) stop_with(*failed, out);  // a unit past the framing's limit
    }
  }

  // The body ended: a last unit without its terminator is still delivered.
  void finish(CompletionStream::ItemQueue& out) {
    if (stopped_) return;
    auto last = framing_.finish();
    if constexpr (std::is_same_v<decltype(last), Result<void>>) {
      if (!last) return stop_with(std::move(last).error(), out);
    } else {
      if (last) deliver(*last, out);
      if (stopped_) return;
    }
    if constexpr (requires { decoder().at_end(out); }) decoder().at_end(out);
    stopped_ = true;
  }

  // After a transport failure: the rest of the body never comes, a partial unit is dropped.
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }

 protected:
  // Ends the stream with `error` as its last item.
  void stop_with(Error error, CompletionStream::ItemQueue& out) {
    out.push_back(std::move(error));
    stopped_ = true;
  }

 private:
  template <class Unit>
  void deliver(const Unit& unit, CompletionStream::ItemQueue& out) {
    if constexpr (detail::kIsResult<Unit>) {
      if (!unit) return stop_with(unit.error(), out);
      decoder().handle(*unit, out);
    } else {
      decoder().handle(unit, out);
    }
  }

  Decoder& decoder() noexcept { return static_cast<Decoder&>(*this); }

  Framing framing_;
  bool stopped_ = false;
};

}  // namespace vantor::providers
