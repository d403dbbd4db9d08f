// Typed reading of a chat-completion reply (about 2 KB), with two reference points: the bare
// Boost.JSON tokenizer (no values kept) and a generic nlohmann::json tree. Also the writer on a
// request of similar size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <nlohmann/json.hpp>

#include "chat_reply_records.hpp"
#include "json/json.hpp"

namespace bench {

using namespace vantor::testing::chat_reply;

// A reply as the service sends it: pretty-printed, with members the records skip.
const std::string& reply_body() {
  static const std::string body = R"({
  "id": "chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG",
  "object": "chat.completion",
  "created": 1741570283,
  "model": "gpt-4o-2024-08-06",
  "choices": [
    {
      "index": 0,
      "message": {
        "role": "assistant",
        "content": "The image shows a wooden boardwalk path running through a lush green field or meadow. The sky is bright blue with some scattered clouds, giving the scene a serene and peaceful atmosphere. Trees and shrubs are visible in the background, and the tall grass on either side of the path sways gently. In the distance a small stand of birches catches the afternoon light, and the boardwalk narrows as it bends toward them. It is the kind of place people visit to walk slowly, to listen to birds, and to forget for an hour that their inbox exists. Caf\u00e9 au lait skies, \"golden hour\" light.",
        "tool_calls": [
          {
            "id": "call_abc123",
            "type": "function",
            "function": {
              "name": "get_current_weather",
              "arguments": "{\"location\": \"Boston, MA\", \"unit\": \"celsius\", \"days\": 3}"
            }
          },
          {
            "id": "call_def456",
            "type": "function",
            "function": {
              "name": "lookup_trail",
              "arguments": "{\"name\": \"Meadow Boardwalk\", \"include_map\": true}"
            }
          }
        ],
        "refusal": null,
        "annotations": []
      },
      "logprobs": null,
      "finish_reason": "tool_calls"
    }
  ],
  "usage": {
    "prompt_tokens": 1117,
    "completion_tokens": 146,
    "total_tokens": 1263,
    "prompt_tokens_details": {
      "cached_tokens": 0,
      "audio_tokens": 0
    },
    "completion_tokens_details": {
      "reasoning_tokens": 0,
      "audio_tokens": 0,
      "accepted_prediction_tokens": 0,
      "rejected_prediction_tokens": 0
    }
  },
  "service_tier": "default",
  "system_fingerprint": "fp_fc9f1d7035"
}
)";
  return body;
}

void BM_TypedRead(benchmark::State& state) {
  const std::string& body = reply_body();
  for (auto _ : state) {
    auto reply = vantor::json::read<Response>(body);
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_TypedRead);

// The Boost.JSON tokenizer with a handler that keeps nothing: a floor for any reader on top of it.
struct NullHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_object_begin(boost::json::error_code&) { return true; }
  bool on_object_end(std::size_t, boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t, boost::json::error_code&) { return true; }
  bool on_key_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_key(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_string_part(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::json::error_code&) { return true; }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_double(double, boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_bool(bool, boost::json::error_code&) { return true; }
  bool on_null(boost::json::error_code&) { return true; }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }
};

void BM_BoostTokenizerOnly(benchmark::State& state) {
  const std::string& body = reply_body();
  for (auto _ : state) {
    boost::json::basic_parser<NullHandler> parser{boost::json::parse_options{}};
    boost::json::error_code ec;
    parser.write_some(false, body.data(), body.size(), ec);
    if (ec) state.SkipWithError("tokenizer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoostTokenizerOnly);

void BM_NlohmannTree(benchmark::State& state) {
  const std::string& body = reply_body();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannTree);

struct Message {
  std::string role;
  std::optional<std::string> content;
};
VANTOR_JSON_RECORD(Message, (role, content))

struct Request {
  std::string model;
  std::vector<Message> messages;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  bool stream = false;
  std::optional<nlohmann::json> tools;
};
VANTOR_JSON_RECORD(Request, (model, messages, max_tokens, temperature, stream, tools))

void BM_Write(benchmark::State& state) {
  Request request;
  request.model = "gpt-4o";
  request.messages = {{"system", "You are a helpful assistant that answers briefly."},
                      {"user", nlohmann::json::parse(reply_body())["choices"][0]["message"]["content"]},
                      {"assistant", std::nullopt},
                      {"user", "And tomorrow? Give me the \"short\" version.\n"}};
  request.max_tokens = 1024;
  request.temperature = 0.7f;
  request.tools = nlohmann::json::parse(
      R"([{"type":"function","function":{"name":"get_current_weather","parameters":{"type":"object",)"
      R"("properties":{"location":{"type":"string"},"unit":{"type":"string","enum":["celsius","fahrenheit"]}},)"
      R"("required":["location"]}}}])");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = vantor::json::write(request);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Write);

}  // namespace bench
