// The services and local runtimes that serve catalog models, with the id prefixes that name them
// and the environment variable holding each one's credential.
//
//   Provider p = models::provider_from_prefix("HF");     // Provider::HuggingFace
//   models::canonical_name(p);                            // "huggingface"
//   models::has_credentials(p);                           // reads the environment now
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantor::models {

// The value is the position in the table of provider.cpp; the order is fixed (Python sees it).
enum class Provider : std::uint8_t {
  Anthropic, OpenAI, Google, Mistral, Groq, DeepSeek, Cohere, Bedrock, AzureOpenAI, VertexAI,
  TogetherAI, OpenRouter, Cerebras, SambaNova, Fireworks, AI21, HuggingFace, Replicate, Cloudflare,
  Databricks, Writer, Maritaca, NaverClova, Yandex, GigaChat, Upstage, SeaLion, Alibaba, AlephAlpha,
  Baidu, Baseten, DataRobot, LightOn, NLPCloud, Oracle, Perplexity, RunPod, SapAICore, Snowflake,
  Vllm, WatsonX, Xai, DeepInfra, NvidiaNIM, Ollama, Anyscale, GitHubModels, FriendliAI, Hyperbolic,
  LambdaLabs, Novita, Nebius, Lepton, Stability, Voyage, Jina, Deepgram, ElevenLabs, GPT4All,
  Hunyuan, MiniMax, Moonshot, Zhipu, Volcengine, Baichuan, Stepfun, Yi, Spark, LMStudio, Llamafile,
  Xinference, LocalAI, Jan, Petals, Tgi, Predibase, OctoAI, Featherless, OVHCloud, Scaleway, Crusoe,
  Cerebrium, Lightning, AssemblyAI, RunwayML, Kakao, LGExaone, PLaMo, Sarvam, Krutrim, NttTsuzumi,
  SoftBankSarashina, Ionos, Tilde, SiloAI, SwissAI, Unify, Martian, Portkey, Helicone, SiliconFlow,
  Pika, Luma, Kling, HeyGen, DId, TwelveLabs, RevAI, Speechmatics, PlayHT, Resemble, Leonardo,
  Ideogram, BlackForestLabs, Clarifai, Fal, Recraft, Modal, Beam, Nscale, Runware, AI71, Local,
  Custom,
};

inline constexpr std::size_t kProviderCount = static_cast<std::size_t>(Provider::Custom) + 1;

struct ProviderSpec {
  Provider value;
  std::string_view name;       // as in code: "HuggingFace"
  std::string_view canonical;  // "huggingface"; also an accepted prefix, except Custom's
  std::string_view env_var;    // the credential variable; empty: needs none (always available)
  std::array<std::string_view, 4> more_prefixes;  // further accepted prefixes; empty slots unused
};

// Every provider, in value order.
std::span<const ProviderSpec, kProviderCount> all_providers() noexcept;

const ProviderSpec& provider_spec(Provider provider) noexcept;

inline std::string_view provider_name(Provider provider) noexcept { return provider_spec(provider).name; }
inline std::string_view canonical_name(Provider provider) noexcept { return provider_spec(provider).canonical; }

// The provider a model-id prefix names: compared after lower-casing, whole text, untrimmed.
// Anything unrecognised (the empty text and "custom" included) gives Custom.
Provider provider_from_prefix(std::string_view prefix) noexcept;

// The credential variable; none for the providers that need no credential. Bedrock names
// AWS_ACCESS_KEY_ID here, though has_credentials also accepts AWS_PROFILE, and Google
// GOOGLE_API_KEY, though GEMINI_API_KEY counts too.
std::optional<std::string_view> api_key_env_var(Provider provider) noexcept;

// Whether the provider's credential variable is set (to valid UTF-8, possibly empty), read
// from the environment at each call; true for providers that need no credential.
bool has_credentials(Provider provider) noexcept;

}  // namespace vantor::models
