// What each chat-completion service differs in: its endpoint, its record names, the model it is
// sent, what it takes of a request and how its unclassified errors read.
#include "providers/chat/chat_service.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"

namespace vantor::chat_services {

namespace {

using namespace std::string_view_literals;
using openai_wire::ResponseOf;

constexpr std::array kMistralModels = {
    "mistral-large-3"sv,      "ministral-3"sv,         "mistral-large-latest"sv, "mistral-large-2411"sv,
    "pixtral-large-2411"sv,   "pixtral-12b-2409"sv,    "mistral-small-latest"sv, "mistral-small-2409"sv,
    "codestral-latest"sv,     "codestral-2405"sv,      "ministral-8b-latest"sv,  "ministral-3b-latest"sv,
    "open-mistral-7b"sv,      "open-mixtral-8x7b"sv,   "open-mixtral-8x22b"sv,
};

// Each is sent tools and stop sequences, and images where its chat API takes them; documents go
// to none.
constinit const ProviderRecord kMistral{.name = "mistral", .default_model = "mistral-large-3", .models = kMistralModels,
                                        .tools = true, .vision = true, .stop_sequences = true};
constinit const ProviderRecord kGroq{.name = "groq", .tools = true, .vision = true, .stop_sequences = true};
constinit const ProviderRecord kSambaNova{.name = "sambanova", .default_model = "Meta-Llama-3.1-70B-Instruct",
                                          .tools = true, .vision = false, .stop_sequences = true};
constinit const ProviderRecord kCerebras{.name = "cerebras", .default_model = "llama3.1-70b",
                                         .tools = true, .vision = false, .stop_sequences = true};
constinit const ProviderRecord kFireworks{.name = "fireworks",
                                          .default_model = "accounts/fireworks/models/llama-v3p1-70b-instruct",
                                          .tools = true, .vision = false, .stop_sequences = true};
constinit const ProviderRecord kDeepSeek{.name = "deepseek", .default_model = "deepseek-v4-flash",
                                         .tools = true, .vision = false, .stop_sequences = true};

template <class Names>
Result<CompletionResponse> decode(std::string_view body) {
  return openai_family::decode_reply<ResponseOf<Names>>(body);
}

struct MistralNames {
  static constexpr std::string_view prefix = "Mistral";
};
struct GroqNames {
  static constexpr std::string_view prefix = "Groq";
};
struct SambaNovaNames {
  static constexpr std::string_view prefix = "SN";
};
struct CerebrasNames {
  static constexpr std::string_view prefix = "Cerebras";
};
struct FireworksNames {
  static constexpr std::string_view prefix = "FW";
};
struct DeepSeekNames {
  static constexpr std::string_view prefix = "DS";
};

// Fireworks names its models by account: a short id is one of its own.
std::string fireworks_model(const CompletionRequest& request) {
  constexpr std::string_view kAccounts = "accounts/";
  if (request.model.starts_with(kAccounts)) return request.model;
  return "accounts/fireworks/models/" + request.model;
}

}  // namespace

constinit const ChatService mistral{.record = &kMistral,
                          .chat_url = "https://api.mistral.ai/v1/chat/completions",
                          .honours_custom_headers = true,
                          .decode_response = &decode<MistralNames>,
                          .map_error = &ChatServiceProvider::map_error_keeping_status};

constinit const ChatService mistral_eu{.record = &kMistral,
                             .chat_url = "https://api.eu.mistral.ai/v1/chat/completions",
                             .honours_custom_headers = true,
                             .decode_response = &decode<MistralNames>,
                             .map_error = &ChatServiceProvider::map_error_keeping_status};

constinit const ChatService groq{.record = &kGroq,
                       .chat_url = "https://api.groq.com/openai/v1/chat/completions",
                       .honours_custom_headers = true,
                       .decode_response = &decode<GroqNames>,
                       .map_error = &ChatServiceProvider::map_error_keeping_status};

constinit const ChatService sambanova{.record = &kSambaNova,
                            .chat_url = "https://api.sambanova.ai/v1/chat/completions",
                            .asks_stream_usage = true,
                            .decode_response = &decode<SambaNovaNames>,
                            .map_error = &ChatServiceProvider::map_error_as_other};

constinit const ChatService cerebras{.record = &kCerebras,
                           .chat_url = "https://api.cerebras.ai/v1/chat/completions",
                           .decode_response = &decode<CerebrasNames>,
                           .map_error = &ChatServiceProvider::map_error_as_other};

constinit const ChatService fireworks{.record = &kFireworks,
                            .chat_url = "https://api.fireworks.ai/inference/v1/chat/completions",
                            .model = &fireworks_model,
                            .decode_response = &decode<FireworksNames>,
                            .map_error = &ChatServiceProvider::map_error_as_other};

constinit const ChatService deepseek{.record = &kDeepSeek,
                           .chat_url = "https://api.deepseek.com/chat/completions",
                           .sends_thinking = true,
                           .asks_stream_usage = true,
                           .decode_response = &decode<DeepSeekNames>,
                           .map_error = &ChatServiceProvider::map_error_as_other};

const ChatService* find(std::string_view name) {
  for (const ChatService* service : {&mistral, &groq, &sambanova, &cerebras, &fireworks, &deepseek}) {
    if (service->record->name == name) return service;
  }
  return nullptr;
}

}  // namespace vantor::chat_services
