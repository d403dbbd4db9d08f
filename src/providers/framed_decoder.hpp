// The shell of every stream decoder over one framing (data lines, NDJSON, lines, server-sent
// events, AWS event-stream, a JSON array, raw text): it owns the framing and the feed/finish/stop
// plumbing that decoded_stream.hpp asks for, and a provider's decoder keeps only its per-event logic.
//
//   class MyStreamDecoder : public providers::FramedDecoder<MyStreamDecoder, NdjsonDecoder> {
//     friend FramedDecoder;
//     void handle(std::string_view line, CompletionStream::ItemQueue& out) {   // one unit of the framing
//       Result<MyEvent> event = json::read<MyEvent>(line);
//       if (!readable(event, line, out)) return;
//       ...
//     }
//     void at_end(CompletionStream::ItemQueue& out);   // optional: the body ended whole and nothing stopped it
//   };
//
// A unit the framing reports as an error (a UTF-8 or length fault, corrupt framing), its limit
// failure, or its own end error (a body cut inside a message) is the stream's last item. handle()
// may end the stream itself with stop() or stop_with(); the rest of the body is then not read.
//
// A payload that does not read is the stream's last item too, whatever the service: handle()
// passes each reading through readable(), which ends the stream with the reader's error, or with
// the error the payload stands for when it is the service's own error object in a shape that the
// decoder's records do not read:
//     std::optional<Error> error_in(std::string_view payload);   // optional
// A garbled answer never looks finished. What is not a payload is handle()'s to pass over: a
// keep-alive comment, an empty line, the service's own end marker.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/result.hpp"
#include "runtime/completion_stream.hpp"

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
    handle_all(framing_.feed(bytes), out);
    // The units are handled: a framing that can gives back what held them while the stream waits.
    if constexpr (requires { framing_.release_lines(); }) framing_.release_lines();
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

  const Framing& framing() const noexcept { return framing_; }

  // Whether `read`, the reading of `payload`, succeeded; when not, the stream has ended (above).
  template <class T>
  bool readable(Result<T>& read, std::string_view payload, CompletionStream::ItemQueue& out) {
    if (read) [[likely]] return true;
    if constexpr (requires { decoder().error_in(payload); }) {
      if (std::optional<Error> said = decoder().error_in(payload)) {
        stop_with(std::move(*said), out);
        return false;
      }
    }
    stop_with(std::move(read).error(), out);
    return false;
  }

 private:
  template <class Units>
  void handle_all(const Units& units, CompletionStream::ItemQueue& out) {
    for (const auto& unit : units) {
      deliver(unit, out);
      if (stopped_) return;
    }
    if constexpr (requires { framing_.failure(); }) {
      if (const auto& failed = framing_.failure()) stop_with(*failed, out);  // a unit past the framing's limit
    }
  }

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
