#include "models/provider.hpp"

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "util/ascii_case.hpp"
#include "util/utf8.hpp"

namespace vantor::models {
namespace {

using P = Provider;

constexpr std::array<ProviderSpec, kProviderCount> kProviders{{
    {P::Anthropic, "Anthropic", "anthropic", "ANTHROPIC_API_KEY", {}},
    {P::OpenAI, "OpenAI", "openai", "OPENAI_API_KEY", {}},
    {P::Google, "Google", "google", "GOOGLE_API_KEY", {"gemini"}},
    {P::Mistral, "Mistral", "mistral", "MISTRAL_API_KEY", {"mistralai"}},
    {P::Groq, "Groq", "groq", "GROQ_API_KEY", {}},
    {P::DeepSeek, "DeepSeek", "deepseek", "DEEPSEEK_API_KEY", {}},
    {P::Cohere, "Cohere", "cohere", "COHERE_API_KEY", {}},
    {P::Bedrock, "Bedrock", "bedrock", "AWS_ACCESS_KEY_ID", {}},
    {P::AzureOpenAI, "AzureOpenAI", "azure", "AZURE_API_KEY", {}},
    {P::VertexAI, "VertexAI", "vertex_ai", "GOOGLE_APPLICATION_CREDENTIALS", {"vertex"}},
    {P::TogetherAI, "TogetherAI", "together_ai", "TOGETHER_API_KEY", {"together"}},
    {P::OpenRouter, "OpenRouter", "openrouter", "OPENROUTER_API_KEY", {}},
    {P::Cerebras, "Cerebras", "cerebras", "CEREBRAS_API_KEY", {}},
    {P::SambaNova, "SambaNova", "sambanova", "SAMBANOVA_API_KEY", {}},
    {P::Fireworks, "Fireworks", "fireworks", "FIREWORKS_API_KEY", {"fireworks_ai"}},
    {P::AI21, "AI21", "ai21", "AI21_API_KEY", {}},
    {P::HuggingFace, "HuggingFace", "huggingface", "HUGGINGFACE_API_KEY", {"hf"}},
    {P::Replicate, "Replicate", "replicate", "REPLICATE_API_TOKEN", {}},
    {P::Cloudflare, "Cloudflare", "cloudflare", "CLOUDFLARE_API_TOKEN", {"cf"}},
    {P::Databricks, "Databricks", "databricks", "DATABRICKS_TOKEN", {}},
    {P::Writer, "Writer", "writer", "WRITER_API_KEY", {}},
    {P::Maritaca, "Maritaca", "maritaca", "MARITALK_API_KEY", {"maritalk"}},
    {P::NaverClova, "NaverClova", "naver_clova", "CLOVASTUDIO_API_KEY", {"clova", "naver", "hyperclova", "hyperclova_x"}},
    {P::Yandex, "Yandex", "yandex", "YANDEX_API_KEY", {"yandexgpt"}},
    {P::GigaChat, "GigaChat", "gigachat", "GIGACHAT_API_KEY", {"sber"}},
    {P::Upstage, "Upstage", "upstage", "UPSTAGE_API_KEY", {"solar"}},
    {P::SeaLion, "SeaLion", "sea-lion", "SEA_LION_API_KEY", {"sealion", "aisingapore"}},
    {P::Alibaba, "Alibaba", "alibaba", "DASHSCOPE_API_KEY", {"qwen", "dashscope"}},
    {P::AlephAlpha, "AlephAlpha", "aleph_alpha", "ALEPH_ALPHA_API_KEY", {"luminous", "alephalpha"}},
    {P::Baidu, "Baidu", "baidu", "BAIDU_API_KEY", {"ernie", "wenxin"}},
    {P::Baseten, "Baseten", "baseten", "BASETEN_API_KEY", {}},
    {P::DataRobot, "DataRobot", "datarobot", "DATAROBOT_API_KEY", {}},
    {P::LightOn, "LightOn", "lighton", "LIGHTON_API_KEY", {}},
    {P::NLPCloud, "NLPCloud", "nlp_cloud", "NLP_CLOUD_API_KEY", {"nlpcloud"}},
    {P::Oracle, "Oracle", "oracle", "OCI_API_KEY", {"oci"}},
    {P::Perplexity, "Perplexity", "perplexity", "PERPLEXITY_API_KEY", {"pplx"}},
    {P::RunPod, "RunPod", "runpod", "RUNPOD_API_KEY", {}},
    {P::SapAICore, "SapAICore", "sap_ai_core", "SAP_AI_CORE_API_KEY", {"sap"}},
    {P::Snowflake, "Snowflake", "snowflake", "SNOWFLAKE_API_KEY", {"cortex"}},
    {P::Vllm, "Vllm", "vllm", "", {}},
    {P::WatsonX, "WatsonX", "watsonx", "WATSONX_API_KEY", {"ibm"}},
    {P::Xai, "Xai", "xai", "XAI_API_KEY", {"grok", "x-ai"}},
    {P::DeepInfra, "DeepInfra", "deepinfra", "DEEPINFRA_API_KEY", {"deep_infra"}},
    {P::NvidiaNIM, "NvidiaNIM", "nvidia", "NVIDIA_API_KEY", {"nim", "nvidia_nim"}},
    {P::Ollama, "Ollama", "ollama", "", {}},
    {P::Anyscale, "Anyscale", "anyscale", "ANYSCALE_API_KEY", {}},
    {P::GitHubModels, "GitHubModels", "github_models", "GITHUB_TOKEN", {"github"}},
    {P::FriendliAI, "FriendliAI", "friendli", "FRIENDLI_TOKEN", {"friendliai"}},
    {P::Hyperbolic, "Hyperbolic", "hyperbolic", "HYPERBOLIC_API_KEY", {}},
    {P::LambdaLabs, "LambdaLabs", "lambdalabs", "LAMBDA_API_KEY", {"lambda", "lambda_labs"}},
    {P::Novita, "Novita", "novita", "NOVITA_API_KEY", {"novita_ai"}},
    {P::Nebius, "Nebius", "nebius", "NEBIUS_API_KEY", {}},
    {P::Lepton, "Lepton", "lepton", "LEPTON_API_KEY", {"lepton_ai"}},
    {P::Stability, "Stability", "stability", "STABILITY_API_KEY", {"stability_ai"}},
    {P::Voyage, "Voyage", "voyage", "VOYAGE_API_KEY", {"voyageai", "voyage_ai"}},
    {P::Jina, "Jina", "jina", "JINA_API_KEY", {"jina_ai"}},
    {P::Deepgram, "Deepgram", "deepgram", "DEEPGRAM_API_KEY", {}},
    {P::ElevenLabs, "ElevenLabs", "elevenlabs", "ELEVENLABS_API_KEY", {"eleven_labs"}},
    {P::GPT4All, "GPT4All", "gpt4all", "", {}},
    {P::Hunyuan, "Hunyuan", "hunyuan", "HUNYUAN_API_KEY", {"tencent"}},
    {P::MiniMax, "MiniMax", "minimax", "MINIMAX_API_KEY", {}},
    {P::Moonshot, "Moonshot", "moonshot", "MOONSHOT_API_KEY", {"kimi"}},
    {P::Zhipu, "Zhipu", "zhipu", "ZHIPU_API_KEY", {"glm", "chatglm"}},
    {P::Volcengine, "Volcengine", "volcengine", "VOLC_ACCESSKEY", {"volc", "bytedance"}},
    {P::Baichuan, "Baichuan", "baichuan", "BAICHUAN_API_KEY", {}},
    {P::Stepfun, "Stepfun", "stepfun", "STEPFUN_API_KEY", {}},
    {P::Yi, "Yi", "yi", "YI_API_KEY", {"lingyiwanwu"}},
    {P::Spark, "Spark", "spark", "SPARK_API_KEY", {"xunfei", "iflytek"}},
    {P::LMStudio, "LMStudio", "lm_studio", "", {"lmstudio", "lm-studio"}},
    {P::Llamafile, "Llamafile", "llamafile", "", {}},
    {P::Xinference, "Xinference", "xinference", "", {"xorbits"}},
    {P::LocalAI, "LocalAI", "localai", "", {"local_ai"}},
    {P::Jan, "Jan", "jan", "", {}},
    {P::Petals, "Petals", "petals", "", {}},
    {P::Tgi, "Tgi", "tgi", "", {"text_generation_inference"}},
    {P::Predibase, "Predibase", "predibase", "PREDIBASE_API_KEY", {}},
    {P::OctoAI, "OctoAI", "octoai", "OCTOAI_API_KEY", {"octo_ai"}},
    {P::Featherless, "Featherless", "featherless", "FEATHERLESS_API_KEY", {}},
    {P::OVHCloud, "OVHCloud", "ovhcloud", "OVH_API_KEY", {"ovh"}},
    {P::Scaleway, "Scaleway", "scaleway", "SCALEWAY_API_KEY", {}},
    {P::Crusoe, "Crusoe", "crusoe", "CRUSOE_API_KEY", {}},
    {P::Cerebrium, "Cerebrium", "cerebrium", "CEREBRIUM_API_KEY", {}},
    {P::Lightning, "Lightning", "lightning", "LIGHTNING_API_KEY", {"lightning_ai"}},
    {P::AssemblyAI, "AssemblyAI", "assemblyai", "ASSEMBLYAI_API_KEY", {"assembly_ai"}},
    {P::RunwayML, "RunwayML", "runwayml", "RUNWAYML_API_KEY", {"runway"}},
    {P::Kakao, "Kakao", "kakao", "KAKAO_API_KEY", {"kogpt"}},
    {P::LGExaone, "LGExaone", "lg_exaone", "LG_EXAONE_API_KEY", {"lg", "exaone"}},
    {P::PLaMo, "PLaMo", "plamo", "PLAMO_API_KEY", {"pfn", "preferred_networks"}},
    {P::Sarvam, "Sarvam", "sarvam", "SARVAM_API_KEY", {"sarvam_ai"}},
    {P::Krutrim, "Krutrim", "krutrim", "KRUTRIM_API_KEY", {"ola"}},
    {P::NttTsuzumi, "NttTsuzumi", "ntt_tsuzumi", "NTT_TSUZUMI_API_KEY", {"ntt", "tsuzumi"}},
    {P::SoftBankSarashina, "SoftBankSarashina", "softbank_sarashina", "SOFTBANK_SARASHINA_API_KEY", {"softbank", "sarashina"}},
    {P::Ionos, "Ionos", "ionos", "IONOS_API_KEY", {}},
    {P::Tilde, "Tilde", "tilde", "TILDE_API_KEY", {}},
    {P::SiloAI, "SiloAI", "silo_ai", "SILOAI_API_KEY", {"silo", "siloai", "viking"}},
    {P::SwissAI, "SwissAI", "swiss_ai", "SWISSAI_API_KEY", {"swiss", "apertus", "swissai"}},
    {P::Unify, "Unify", "unify", "UNIFY_API_KEY", {"unify_ai"}},
    {P::Martian, "Martian", "martian", "MARTIAN_API_KEY", {"withmartian"}},
    {P::Portkey, "Portkey", "portkey", "PORTKEY_API_KEY", {}},
    {P::Helicone, "Helicone", "helicone", "HELICONE_API_KEY", {}},
    {P::SiliconFlow, "SiliconFlow", "siliconflow", "SILICONFLOW_API_KEY", {"silicon_flow"}},
    {P::Pika, "Pika", "pika", "PIKA_API_KEY", {"pika_labs"}},
    {P::Luma, "Luma", "luma", "LUMA_API_KEY", {"lumalabs", "dream_machine"}},
    {P::Kling, "Kling", "kling", "KLING_API_KEY", {"kuaishou"}},
    {P::HeyGen, "HeyGen", "heygen", "HEYGEN_API_KEY", {}},
    {P::DId, "DId", "d_id", "DID_API_KEY", {"did", "d-id"}},
    {P::TwelveLabs, "TwelveLabs", "twelve_labs", "TWELVE_LABS_API_KEY", {"twelvelabs"}},
    {P::RevAI, "RevAI", "revai", "REV_AI_API_KEY", {"rev", "rev_ai"}},
    {P::Speechmatics, "Speechmatics", "speechmatics", "SPEECHMATICS_API_KEY", {}},
    {P::PlayHT, "PlayHT", "playht", "PLAYHT_API_KEY", {"play.ht", "play_ht"}},
    {P::Resemble, "Resemble", "resemble", "RESEMBLE_API_KEY", {"resemble_ai"}},
    {P::Leonardo, "Leonardo", "leonardo", "LEONARDO_API_KEY", {"leonardo_ai"}},
    {P::Ideogram, "Ideogram", "ideogram", "IDEOGRAM_API_KEY", {}},
    {P::BlackForestLabs, "BlackForestLabs", "bfl", "BFL_API_KEY", {"flux", "blackforestlabs", "black_forest_labs"}},
    {P::Clarifai, "Clarifai", "clarifai", "CLARIFAI_API_KEY", {}},
    {P::Fal, "Fal", "fal", "FAL_API_KEY", {"fal_ai"}},
    {P::Recraft, "Recraft", "recraft", "RECRAFT_API_KEY", {}},
    {P::Modal, "Modal", "modal", "MODAL_TOKEN", {}},
    {P::Beam, "Beam", "beam", "BEAM_API_KEY", {"beam_cloud"}},
    {P::Nscale, "Nscale", "nscale", "NSCALE_API_KEY", {}},
    {P::Runware, "Runware", "runware", "RUNWARE_API_KEY", {}},
    {P::AI71, "AI71", "ai71", "AI71_API_KEY", {}},
    {P::Local, "Local", "local", "", {}},
    {P::Custom, "Custom", "custom", "", {}},
}};

constexpr bool table_in_value_order() {
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    if (static_cast<std::size_t>(kProviders[i].value) != i) return false;
  }
  return true;
}
static_assert(table_in_value_order());

// Lower-cases an id prefix the way full Unicode lower-casing would for the purpose of matching
// the ASCII prefixes: ASCII letters, and U+212A KELVIN SIGN, whose lower case is "k". Any other
// non-ASCII character cannot become ASCII, so the prefix cannot match; none is returned.
std::optional<std::string> lower_for_matching(std::string_view prefix) {
  std::string lowered;
  lowered.reserve(prefix.size());
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto c = static_cast<unsigned char>(prefix[i]);
    if (c < 0x80) {
      lowered.push_back(ascii_lower(static_cast<char>(c)));
    } else if (prefix.substr(i, 3) == "\xE2\x84\xAA") {
      lowered.push_back('k');
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return lowered;
}

const std::unordered_map<std::string_view, Provider>& prefix_table() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string_view, Provider>();
    for (const ProviderSpec& spec : kProviders) {
      if (spec.value != Provider::Custom) map->emplace(spec.canonical, spec.value);
      for (std::string_view more : spec.more_prefixes) {
        if (!more.empty()) map->emplace(more, spec.value);
      }
    }
    return map;
  }();
  return *table;
}

// The variable a provider's registration also takes its credential from: Bedrock signs with a
// named profile as well, and Google's own SDK reads GEMINI_API_KEY.
std::string_view second_credential_variable(Provider provider) noexcept {
  switch (provider) {
    case Provider::Bedrock: return "AWS_PROFILE";
    case Provider::Google: return "GEMINI_API_KEY";
    default: return {};
  }
}

bool env_var_set(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr && is_valid_utf8(value);
}

}  // namespace

std::span<const ProviderSpec, kProviderCount> all_providers() noexcept { return kProviders; }

const ProviderSpec& provider_spec(Provider provider) noexcept {
  return kProviders[static_cast<std::size_t>(provider)];
}

Provider provider_from_prefix(std::string_view prefix) noexcept {
  try {
    const std::optional<std::string> lowered = lower_for_matching(prefix);
    if (!lowered) return Provider::Custom;
    const auto& table = prefix_table();
    const auto found = table.find(*lowered);
    return found == table.end() ? Provider::Custom : found->second;
  } catch (...) {  // only allocation can fail; an unknown prefix is the only safe answer
    return Provider::Custom;
  }
}

std::optional<std::string_view> api_key_env_var(Provider provider) noexcept {
  const std::string_view var = provider_spec(provider).env_var;
  if (var.empty()) return std::nullopt;
  return var;
}

bool has_credentials(Provider provider) noexcept {
  try {
    const std::string_view var = provider_spec(provider).env_var;
    if (var.empty() || env_var_set(var)) return true;
    const std::string_view second = second_credential_variable(provider);
    return !second.empty() && env_var_set(second);
  } catch (...) {  // allocation of the variable name; report the credential as missing
    return false;
  }
}

}  // namespace vantor::models
