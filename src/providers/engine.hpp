// The one send sequence of every HTTP provider. A provider builds an Engine once, at construction,
// from its default headers, timeout, error mapper and (when it has none) the credential error,
// usually through providers/engine_options.hpp; every call then goes through it:
//
//   Result<Engine> engine = providers::make_engine(config, {.key_header = "x-api-key", .key_prefix = ""},
//                                                  &map_error_response);
//
//   co_return co_await engine_.post<CompletionResponse>(url, body, &decode_response);
//   co_return co_await engine_.stream(engine_.json_post(url, body), MyStreamDecoder{});
//
// What the engine does, in order: refuse the call when a credential is missing (nothing is sent),
// authorise the request (providers/authoriser.hpp: a bearer token, a query token, a signature),
// send it, and when the service refuses the credential (401, or a success body that decodes
// to an Authentication error) tell the authoriser, which forgets a token, and send once more
// with a fresh one; then hand a non-success reply (its whole body collected, also for a stream)
// to the provider's error mapper (the error keeps the reply's status), and read a success through the provider's decoder. A success body that
// does not decode is the decoder's Error::Json, named after its service ("groq: ..."): the request
// was served and billed, so no retry wrapper may send it again (Json is not a retryable kind). A
// streamed success becomes a CompletionStream over the provider's pure decoder (providers/decoded_stream.hpp), read only as
// the consumer asks.
#pragma once

#include <chrono>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/error.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/provider_config.hpp"
#include "providers/authoriser.hpp"
#include "providers/decoded_stream.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

// A provider's mapping of a non-success reply (status, headers, whole body) onto an Error.
using ErrorMapper = Error (*)(const http::ResponseHead& head, std::string_view body);

class Engine {
 public:
  struct Options {
    http::HttpHeaders headers;  // sent with every request (authentication, content type, custom)
    std::chrono::nanoseconds timeout = std::chrono::seconds(120);
    ErrorMapper map_error = nullptr;
    // When set, every call fails with this error before anything is sent.
    std::optional<Error> missing_credential;
    std::size_t max_body_bytes = std::size_t{512} << 20;
    // Puts the credential into every request; none: the request goes as built.
    SharedAuthoriser authoriser;
    // The provider's name, which the error of a success body that does not decode names.
    std::string service;
  };

  // The HTTP client is made here; its failure is Error::Network (Configuration for headers
  // that may not be sent).
  static Result<Engine> create(Options options);

  // A POST of JSON text, with per-call headers replacing the defaults of the same names.
  static http::HttpRequest json_post(std::string url, std::string body, http::HttpHeaders headers = {});

  // Sends `request` and decodes a success with `decode(std::string_view body) -> Result<T>`.
  // (Handed on, not awaited in a coroutine of its own: the decoder travels in the sequence's frame.)
  template <class T, class Decode>
  Task<Result<T>> send(http::HttpRequest request, Decode decode) const {
    auto decode_body = [decode = std::move(decode)](http::HttpResponse& reply) mutable -> Result<T> {
      return decode(std::string_view(reply.body()));
    };
    return sequence<T, http::HttpResponse>(std::move(request), std::move(decode_body));
  }

  // As send, for a JSON POST.
  template <class T, class Decode>
  Task<Result<T>> post(std::string url, std::string body, Decode decode, http::HttpHeaders headers = {}) const {
    return send<T>(json_request(std::move(url), std::move(body), std::move(headers)), std::move(decode));
  }

  // Sends `request` and, on success, gives the stream of `decoder`'s items over the unread body.
  // (Handed on as send is: while thousands of streams wait for their heads, each frame counts.)
  template <class Decoder>
  Task<Result<CompletionStream>> stream(http::HttpRequest request, Decoder decoder) const {
    auto over_body = [decoder = std::move(decoder)](http::HttpStream& body) mutable -> Result<CompletionStream> {
      return decoded_stream(std::move(body), std::move(decoder));
    };
    return sequence<CompletionStream, http::HttpStream>(std::move(request), std::move(over_body));
  }

  // The two halves above, for providers whose reply is neither one decoded body nor one stream
  // (polling, token exchanges): the credential check, the request and the error mapping.
  // `exchange` gives only successful replies; `open_stream` only successful heads.
  Task<Result<http::HttpResponse>> exchange(http::HttpRequest request) const;
  Task<Result<http::HttpStream>> open_stream(http::HttpRequest request) const;

  const http::HttpClient& http() const noexcept { return *client_; }
  ErrorMapper error_mapper() const noexcept { return map_error_; }

 private:
  Engine(std::shared_ptr<http::HttpClient> client, ErrorMapper map_error, std::optional<Error> missing_credential,
         SharedAuthoriser authoriser, std::string service);

  // A decoder's Json error of a success body, naming the service whose reply it was.
  Error unreadable_reply(Error error) const;
  // The provider's mapping of an error reply, with its status; a refused credential also names
  // the provider and the service's request id, when the reply has one (what its support asks for).
  Error error_reply(const http::ResponseHead& head, std::string_view body) const;

  // json_post, leaving out the Content-Type that the default headers send already.
  http::HttpRequest json_request(std::string url, std::string body, http::HttpHeaders headers) const;

  // Authorises `request` (when there is an authoriser); gives the credential used.
  Task<Result<std::string>> authorise(http::HttpRequest& request) const;
  // The service refused `used`: whether the request may go once more with a fresh credential.
  bool renewed(const std::string& used, bool first_attempt) const;

  // The one send sequence: the credential check, authorisation, the send, the one resend after
  // a refusal, the error table, and `decode(Reply&) -> Result<T>` for a success. `Reply` says how
  // the reply is read: whole (http::HttpResponse), or as its head (http::HttpStream) whose body
  // is read whole only when it is an error for the mapper.
  template <class T, class Reply, class Decode>
  Task<Result<T>> sequence(http::HttpRequest request, Decode decode) const {
    if (missing_credential_) co_return *missing_credential_;
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    // As built, before the credential went in. On the heap: only an authorised call has one, and
    // every call's frame would keep the room for it while it waits for its reply.
    std::unique_ptr<http::HttpRequest> resend;
    if (authoriser_) resend = std::make_unique<http::HttpRequest>(request);
    for (bool first = true;; first = false) {
      // Without an authoriser the request goes as built, with no coroutine frame to ask that. (The
      // credential is a local of its own: one assigned from the await would keep room for the
      // awaited result as well, in every call's frame.)
      std::string used;
      if (authoriser_) {
        Result<std::string> authorised = co_await authorise(request);
        if (!authorised) co_return std::move(authorised).error();
        used = *std::move(authorised);
      }
      Result<Reply> reply = co_await transmit<Reply>(executor, std::move(request));
      if (!reply) co_return std::move(reply).error();
      // Only a 401 says the credential is stale; a 403 refuses this request (a model, a project)
      // to a credential that is good, which other calls go on using.
      bool refused = reply->status() == 401;
      std::optional<Result<T>> decoded;
      if (reply->is_success()) {
        decoded.emplace(decode(*reply));
        if (!*decoded && decoded->error().kind() == ErrorKind::Json) {
          decoded.emplace(unreadable_reply(std::move(*decoded).error()));
        }
        // A service that answers a stale token with a success body that says so.
        refused = !*decoded && decoded->error().kind() == ErrorKind::Authentication;
      }
      if (refused && renewed(used, first)) {
        request = std::move(*resend);
        resend.reset();
        continue;  // the refused reply is dropped, which ends its transfer
      }
      if (decoded) co_return std::move(*decoded);
      if constexpr (std::is_same_v<Reply, http::HttpStream>) {
        co_await stream_error_reply(*reply, decoded);
        co_return std::move(*decoded);
      } else {
        co_return error_reply(*reply, reply->body());
      }
    }
  }

  // Into `mapped`: error_reply of a stream's error reply, its body read whole first so that the
  // mapper sees the service's own message. A coroutine of its own: the whole body has no room in
  // the frame that every stream keeps while it waits for its head.
  template <class T>
  Task<void> stream_error_reply(http::HttpStream& reply, std::optional<Result<T>>& mapped) const {
    Result<http::HttpResponse> whole = co_await reply.collect();
    mapped.emplace(whole ? error_reply(*whole, whole->body()) : error_reply(reply, {}));
  }

  template <class Reply>
  Task<Result<Reply>> transmit(const boost::asio::any_io_executor& executor, http::HttpRequest request) const {
    if constexpr (std::is_same_v<Reply, http::HttpStream>) {
      return client_->send_stream_on(executor, std::move(request));
    } else {
      return client_->send_on(executor, std::move(request));
    }
  }

  std::shared_ptr<http::HttpClient> client_;
  ErrorMapper map_error_;
  std::optional<Error> missing_credential_;
  SharedAuthoriser authoriser_;
  std::string service_;
  bool defaults_send_json_ = false;  // the default headers say Content-Type: application/json
};

}  // namespace vantor::providers
