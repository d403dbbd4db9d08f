#include "async_client/async_client.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asyncio_bridge/bridge.hpp"
#include "asyncio_bridge/coroutine_call.hpp"
#include "client/construction.hpp"
#include "client/environment_doc.hpp"
#include "client/operation_arguments.hpp"
#include "client/operations.hpp"
#include "types/batch.hpp"
#include "types/embedding.hpp"
#include "types/quoted.hpp"
#include "types/response.hpp"
#include "streams/stream_iterators.hpp"
#include "types/stream.hpp"

namespace vantor::py {
namespace {

namespace ops = vantor::operations;

// ---- construction

// The build runs on a runtime of its own that ends with it: the client keeps no runtime, and its
// providers find the bridge's HTTP engine through the executor their operations run on.
AsyncClient build(ClientBuilder builder) {
  std::unique_ptr<Runtime> runtime;
  try {
    // Driven by the build's own wait: no thread to start and join for it.
    runtime = std::make_unique<Runtime>(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  } catch (const std::exception& failure) {
    raise_runtime_failure(failure);
  }
  return AsyncClient{build_client(*runtime, std::move(builder))};
}

AsyncClient construct(const glue::Args& args) {
  PyObject* providers = args.given(0) && args.object(0) != Py_None ? args.object(0) : nullptr;
  if (providers != nullptr) glue::with_argument_name("providers", [&] { glue::check_dict(providers); });
  std::optional<std::string> default_provider = args.get_optional<std::string>(1);
  return build(builder_from_arguments(providers, std::move(default_provider), args.object(2)));
}

glue::Ref from_env(const glue::Args& args) {
  return glue::Class<AsyncClient>::create(build(builder_from_environment(args.object(0))));
}

// ---- provider operations: the arguments copied out now (operation_arguments.hpp), the
// operation run on the bridge, its future given as a coroutine (coroutine_call.hpp)

template <auto operation>
glue::Ref awaitable(const AsyncClient& self, const glue::Args& args) {
  return bridge::spawn_coroutine(start_operation(operation, self.inner, args),
                                 [](auto value) { return glue::to_python(std::move(value)); });
}

// The opened stream becomes its async iterator in the delivery step, under the interpreter lock.
template <auto operation>
glue::Ref awaitable_stream(const AsyncClient& self, const glue::Args& args) {
  return bridge::spawn_coroutine(start_operation(operation, self.inner, args), &make_async_stream_iterator);
}

// ---- the registry, read at once (it never changes after the build)

std::vector<std::string> providers(const AsyncClient& self) { return self.inner->providers(); }
std::vector<std::string> embedding_providers(const AsyncClient& self) { return self.inner->embedding_providers(); }
std::vector<std::string> speech_providers(const AsyncClient& self) { return self.inner->speech_providers(); }
std::vector<std::string> transcription_providers(const AsyncClient& self) {
  return self.inner->transcription_providers();
}
std::vector<std::string> image_providers(const AsyncClient& self) { return self.inner->image_providers(); }
std::vector<std::string> video_providers(const AsyncClient& self) { return self.inner->video_providers(); }
std::vector<std::string> ranking_providers(const AsyncClient& self) { return self.inner->ranking_providers(); }
std::vector<std::string> moderation_providers(const AsyncClient& self) { return self.inner->moderation_providers(); }
std::vector<std::string> classification_providers(const AsyncClient& self) {
  return self.inner->classification_providers();
}

bool supports_embeddings(const AsyncClient& self, const glue::Args& args) {
  return self.inner->supports_embeddings(args.get<std::string>(0));
}

// The name the default provider reports for itself.
std::optional<std::string> default_provider(const AsyncClient& self) {
  SharedChatProvider provider = self.inner->default_provider();
  if (!provider) return std::nullopt;
  return std::string(provider->name());
}

std::string client_repr(const AsyncClient& self) {
  std::string text = "AsyncVantorClient(providers=[";
  const char* separator = "";
  for (const std::string& name : self.inner->providers()) {
    text += separator;
    text += quoted_text(name);
    separator = ", ";
  }
  text += "])";
  return text;
}

// ---- the class

constexpr const char* kClassDoc =
    "AsyncVantorClient(providers=None, default_provider=None, retry_config=None)\n--\n\n"
    "Asynchronous Vantor client.\n"
    "\n"
    "This client provides async/await API calls. For sync usage, use `VantorClient`.\n"
    "\n"
    "Example:\n"
    "```python\n"
    "import asyncio\n"
    "from vantor import AsyncVantorClient, CompletionRequest, Message\n"
    "\n"
    "async def main():\n"
    "    # Every provider whose environment variables are set\n"
    "    client = AsyncVantorClient.from_env()\n"
    "\n"
    "    # Or explicit configuration\n"
    "    client = AsyncVantorClient(providers={\n"
    "        \"anthropic\": {\"api_key\": \"sk-ant-...\"},\n"
    "        \"openai\": {\"api_key\": \"sk-...\"},\n"
    "    })\n"
    "\n"
    "    request = CompletionRequest(\n"
    "        model=\"anthropic/claude-sonnet-4-20250514\",\n"
    "        messages=[Message.user(\"Hello!\")],\n"
    "    )\n"
    "    response = await client.complete(request)\n"
    "    print(response.text_content())\n"
    "\n"
    "    async for chunk in await client.complete_stream(request):\n"
    "        if chunk.text:\n"
    "            print(chunk.text, end=\"\", flush=True)\n"
    "\n"
    "asyncio.run(main())\n"
    "```";

constexpr const char* kFromEnvDoc =
    "from_env(retry_config=None)\n--\n\n"
    "Create client from environment variables.\n"
    "\n"
    "Automatically detects and configures all available providers from environment variables.\n"
    "\n"
    "Args:\n"
    "    retry_config: Retry configuration. Can be:\n"
    "        - None (default): Use default retry (10 retries with exponential backoff)\n"
    "        - RetryConfig instance: Use custom retry configuration\n"
    "        - False: Disable retry entirely\n"
    "\n"
    VANTOR_ENVIRONMENT_VARIABLES_DOC
    "\n"
    "Returns:\n"
    "    AsyncVantorClient: A new async client instance\n"
    "\n"
    "Example:\n"
    "    ```python\n"
    "    # Default retry\n"
    "    client = AsyncVantorClient.from_env()\n"
    "\n"
    "    # Custom retry\n"
    "    client = AsyncVantorClient.from_env(retry_config=RetryConfig.conservative())\n"
    "\n"
    "    # Retry disabled\n"
    "    client = AsyncVantorClient.from_env(retry_config=False)\n"
    "    ```";

constexpr const char* kCompleteDoc =
    "complete($self, request)\n--\n\n"
    "Make a completion request (asynchronous).\n"
    "\n"
    "Args:\n"
    "    request: The completion request\n"
    "\n"
    "Returns:\n"
    "    CompletionResponse: The completion response\n"
    "\n"
    "Raises:\n"
    "    VantorError: If the request fails";

constexpr const char* kCompleteStreamDoc =
    "complete_stream($self, request)\n--\n\n"
    "Make a streaming completion request (async iterator).\n"
    "\n"
    "Args:\n"
    "    request: The completion request (should have streaming enabled)\n"
    "\n"
    "Returns:\n"
    "    AsyncStreamIterator: Async iterator yielding StreamChunk objects\n"
    "\n"
    "Raises:\n"
    "    VantorError: If the request fails\n"
    "\n"
    "Example:\n"
    "    async for chunk in await client.complete_stream(request):\n"
    "        if chunk.text:\n"
    "            print(chunk.text, end=\"\", flush=True)";

constexpr const char* kCompleteWithProviderDoc =
    "complete_with_provider($self, provider_name, request)\n--\n\n"
    "Make a completion request with a specific provider.\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: The completion request\n"
    "\n"
    "Returns:\n"
    "    CompletionResponse: The completion response\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kCompleteStreamWithProviderDoc =
    "complete_stream_with_provider($self, provider_name, request)\n--\n\n"
    "Make a streaming completion request with a specific provider (async iterator).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: The completion request (should have streaming enabled)\n"
    "\n"
    "Returns:\n"
    "    AsyncStreamIterator: Async iterator yielding StreamChunk objects\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kCountTokensDoc =
    "count_tokens($self, request)\n--\n\n"
    "Count tokens for a request (async).\n"
    "\n"
    "This allows estimation of token counts before making a completion request,\n"
    "useful for cost estimation and context window management.\n"
    "\n"
    "Note: Not all providers count tokens. Anthropic counts them through its service;\n"
    "Stability and DataRobot estimate them (a quarter of the text's length).\n"
    "\n"
    "Args:\n"
    "    request: TokenCountRequest with model, messages, optional system and tools\n"
    "\n"
    "Returns:\n"
    "    TokenCountResult: Contains input_tokens count\n"
    "\n"
    "Raises:\n"
    "    InvalidRequestError: If the model is not in \"provider/model\" form\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the provider does not count tokens, or the request fails\n"
    "\n"
    "Example:\n"
    "```python\n"
    "from vantor import AsyncVantorClient, TokenCountRequest, Message\n"
    "\n"
    "client = AsyncVantorClient.from_env()\n"
    "request = TokenCountRequest(\n"
    "    model=\"anthropic/claude-sonnet-4-20250514\",\n"
    "    messages=[Message.user(\"Hello, how are you?\")],\n"
    "    system=\"You are a helpful assistant\",\n"
    ")\n"
    "result = await client.count_tokens(request)\n"
    "print(f\"Input tokens: {result.input_tokens}\")\n"
    "```";

constexpr const char* kCountTokensWithProviderDoc =
    "count_tokens_with_provider($self, provider_name, request)\n--\n\n"
    "Count tokens for a request with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: TokenCountRequest with model, messages, optional system and tools\n"
    "\n"
    "Returns:\n"
    "    TokenCountResult: Contains input_tokens count\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the provider does not count tokens, or the request fails";

constexpr const char* kEmbedDoc =
    "embed($self, request)\n--\n\n"
    "Generate embeddings for text (async).\n"
    "\n"
    "Creates vector representations of text that can be used for semantic search,\n"
    "clustering, classification, and other NLP tasks.\n"
    "\n"
    "Note: OpenAI and Cohere are the embedding providers: the model names one of them\n"
    "(\"openai/text-embedding-3-small\", \"cohere/embed-english-v3.0\").\n"
    "\n"
    "Args:\n"
    "    request: EmbeddingRequest with model and text(s) to embed\n"
    "\n"
    "Returns:\n"
    "    EmbeddingResponse: Contains the embedding vectors and usage info\n"
    "\n"
    "Raises:\n"
    "    InvalidRequestError: If the model is not in \"provider/model\" form\n"
    "    ProviderNotFoundError: If the model's provider is not configured for embeddings\n"
    "    VantorError: If the request fails\n"
    "\n"
    "Example:\n"
    "```python\n"
    "from vantor import AsyncVantorClient, EmbeddingRequest\n"
    "\n"
    "client = AsyncVantorClient.from_env()\n"
    "\n"
    "# Single text embedding\n"
    "response = await client.embed(EmbeddingRequest(\"openai/text-embedding-3-small\", \"Hello, world!\"))\n"
    "print(f\"Dimensions: {response.dimensions}\")\n"
    "\n"
    "# Batch embeddings\n"
    "response = await client.embed(EmbeddingRequest.batch(\n"
    "    \"openai/text-embedding-3-small\",\n"
    "    [\"Hello\", \"World\", \"How are you?\"]\n"
    "))\n"
    "for emb in response.embeddings:\n"
    "    print(f\"Embedding {emb.index}: {emb.dimensions} dimensions\")\n"
    "```";

constexpr const char* kEmbedWithProviderDoc =
    "embed_with_provider($self, provider_name, request)\n--\n\n"
    "Generate embeddings with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the embedding provider (e.g., \"openai\", \"cohere\")\n"
    "    request: EmbeddingRequest with model and text(s) to embed\n"
    "\n"
    "Returns:\n"
    "    EmbeddingResponse: Contains the embedding vectors and usage info\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured for embeddings\n"
    "    VantorError: If the request fails";

constexpr const char* kRankDocumentsDoc =
    "rank_documents($self, request)\n--\n\n"
    "Rank documents by relevance to a query (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError. Jina and Voyage rerank documents through complete() with a\n"
    "\"jina/...\" or \"voyage/...\" reranker model.\n"
    "\n"
    "Args:\n"
    "    request: RankingRequest with query and documents\n"
    "\n"
    "Returns:\n"
    "    RankingResponse with ranked documents";

constexpr const char* kRankDocumentsWithProviderDoc =
    "rank_documents_with_provider($self, provider_name, request)\n--\n\n"
    "Rank documents by relevance to a query with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: RankingRequest with query and documents\n"
    "\n"
    "Returns:\n"
    "    RankingResponse with ranked documents\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kRerankResultsDoc =
    "rerank_results($self, request)\n--\n\n"
    "Rerank search results for semantic relevance (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError. Jina and Voyage rerank documents through complete() with a\n"
    "\"jina/...\" or \"voyage/...\" reranker model.\n"
    "\n"
    "Args:\n"
    "    request: RerankingRequest with query and documents\n"
    "\n"
    "Returns:\n"
    "    RerankingResponse with reranked results";

constexpr const char* kModerateTextDoc =
    "moderate_text($self, request)\n--\n\n"
    "Check content for policy violations (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError.\n"
    "\n"
    "Args:\n"
    "    request: ModerationRequest with text to check\n"
    "\n"
    "Returns:\n"
    "    ModerationResponse with flagged status and scores";

constexpr const char* kModerateTextWithProviderDoc =
    "moderate_text_with_provider($self, provider_name, request)\n--\n\n"
    "Check content for policy violations with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: ModerationRequest with text to check\n"
    "\n"
    "Returns:\n"
    "    ModerationResponse with flagged status and scores\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kClassifyTextDoc =
    "classify_text($self, request)\n--\n\n"
    "Classify text into provided labels (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError.\n"
    "\n"
    "Args:\n"
    "    request: ClassificationRequest with text and labels\n"
    "\n"
    "Returns:\n"
    "    ClassificationResponse with classifications";

constexpr const char* kClassifyTextWithProviderDoc =
    "classify_text_with_provider($self, provider_name, request)\n--\n\n"
    "Classify text into provided labels with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: ClassificationRequest with text and labels\n"
    "\n"
    "Returns:\n"
    "    ClassificationResponse with classifications\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kGenerateImageDoc =
    "generate_image($self, request)\n--\n\n"
    "Generate images from a text prompt (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError. Stability's images come from complete() with a\n"
    "\"stability/...\" model, as an image block of the response.\n"
    "\n"
    "Args:\n"
    "    request: ImageGenerationRequest with prompt and parameters\n"
    "\n"
    "Returns:\n"
    "    ImageGenerationResponse with generated images";

constexpr const char* kGenerateImageWithProviderDoc =
    "generate_image_with_provider($self, provider_name, request)\n--\n\n"
    "Generate images from a text prompt with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: ImageGenerationRequest with prompt and parameters\n"
    "\n"
    "Returns:\n"
    "    ImageGenerationResponse with generated images\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kGenerateVideoDoc =
    "generate_video($self, request)\n--\n\n"
    "Generate video from a prompt (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError.\n"
    "\n"
    "Args:\n"
    "    request: VideoGenerationRequest with prompt and parameters\n"
    "\n"
    "Returns:\n"
    "    VideoGenerationResponse with video URL or job ID";

constexpr const char* kGenerateVideoWithProviderDoc =
    "generate_video_with_provider($self, provider_name, request)\n--\n\n"
    "Generate video from a prompt with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: VideoGenerationRequest with prompt and parameters\n"
    "\n"
    "Returns:\n"
    "    VideoGenerationResponse with video URL or job ID\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kGetVideoStatusDoc =
    "get_video_status($self, provider_name, job_id)\n--\n\n"
    "Get the status of a video generation job (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the video provider\n"
    "    job_id: The job ID returned from generate_video\n"
    "\n"
    "Returns:\n"
    "    VideoGenerationResponse with current status\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kTranscribeAudioDoc =
    "transcribe_audio($self, request)\n--\n\n"
    "Transcribe audio to text (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError.\n"
    "\n"
    "Args:\n"
    "    request: TranscriptionRequest with audio data\n"
    "\n"
    "Returns:\n"
    "    TranscribeResponse with transcript text";

constexpr const char* kTranscribeAudioWithProviderDoc =
    "transcribe_audio_with_provider($self, provider_name, request)\n--\n\n"
    "Transcribe audio to text with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: TranscriptionRequest with audio data\n"
    "\n"
    "Returns:\n"
    "    TranscribeResponse with transcript text\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr const char* kSynthesizeSpeechDoc =
    "synthesize_speech($self, request)\n--\n\n"
    "Synthesize text to speech (async).\n"
    "\n"
    "Note: no provider of this library serves this call yet, so it raises\n"
    "ProviderNotFoundError.\n"
    "\n"
    "Args:\n"
    "    request: SynthesisRequest with text and voice settings\n"
    "\n"
    "Returns:\n"
    "    SynthesizeResponse with audio data";

constexpr const char* kSynthesizeSpeechWithProviderDoc =
    "synthesize_speech_with_provider($self, provider_name, request)\n--\n\n"
    "Synthesize text to speech with a specific provider (async).\n"
    "\n"
    "Args:\n"
    "    provider_name: Name of the provider to use\n"
    "    request: SynthesisRequest with text and voice settings\n"
    "\n"
    "Returns:\n"
    "    SynthesizeResponse with audio data\n"
    "\n"
    "Raises:\n"
    "    ProviderNotFoundError: If the provider is not configured\n"
    "    VantorError: If the request fails";

constexpr glue::MethodDef kMethods[] = {
    glue::static_method<&from_env>("from_env", kFromEnvDoc),
    glue::method<&awaitable<&ops::complete>>("complete", kCompleteDoc),
    glue::method<&awaitable_stream<&ops::complete_stream>>("complete_stream", kCompleteStreamDoc),
    glue::method<&awaitable<&ops::complete_with_provider>>("complete_with_provider", kCompleteWithProviderDoc),
    glue::method<&awaitable_stream<&ops::complete_stream_with_provider>>("complete_stream_with_provider",
                                                                         kCompleteStreamWithProviderDoc),
    glue::method<&providers>("providers", "providers($self)\n--\n\nList all registered providers."),
    glue::method<&awaitable<&ops::count_tokens>>("count_tokens", kCountTokensDoc),
    glue::method<&awaitable<&ops::count_tokens_with_provider>>("count_tokens_with_provider",
                                                               kCountTokensWithProviderDoc),
    glue::method<&awaitable<&ops::create_batch>>(
        "create_batch", "create_batch($self, requests)\n--\n\nCreate a batch processing job (async). "),
    glue::method<&awaitable<&ops::get_batch>>(
        "get_batch", "get_batch($self, provider_name, batch_id)\n--\n\nGet the status of a batch job (async). "),
    glue::method<&awaitable<&ops::get_batch_results>>(
        "get_batch_results",
        "get_batch_results($self, provider_name, batch_id)\n--\n\nGet the results of a completed batch job (async). "),
    glue::method<&awaitable<&ops::cancel_batch>>(
        "cancel_batch", "cancel_batch($self, provider_name, batch_id)\n--\n\nCancel a batch job (async). "),
    glue::method<&awaitable<&ops::list_batches>>(
        "list_batches", "list_batches($self, provider_name, limit=None)\n--\n\nList batch jobs for a provider (async). "),
    glue::method<&awaitable<&ops::embed>>("embed", kEmbedDoc),
    glue::method<&awaitable<&ops::embed_with_provider>>("embed_with_provider", kEmbedWithProviderDoc),
    glue::method<&awaitable<&text_analysis::rank_documents>>("rank_documents", kRankDocumentsDoc),
    glue::method<&awaitable<&text_analysis::rank_documents_with_provider>>("rank_documents_with_provider",
                                                                          kRankDocumentsWithProviderDoc),
    glue::method<&awaitable<&text_analysis::rerank_results>>("rerank_results", kRerankResultsDoc),
    glue::method<&awaitable<&text_analysis::moderate_text>>("moderate_text", kModerateTextDoc),
    glue::method<&awaitable<&text_analysis::moderate_text_with_provider>>("moderate_text_with_provider",
                                                                         kModerateTextWithProviderDoc),
    glue::method<&awaitable<&text_analysis::classify_text>>("classify_text", kClassifyTextDoc),
    glue::method<&awaitable<&text_analysis::classify_text_with_provider>>("classify_text_with_provider",
                                                                         kClassifyTextWithProviderDoc),
    glue::method<&awaitable<&ops::transcribe_audio>>("transcribe_audio", kTranscribeAudioDoc),
    glue::method<&awaitable<&ops::transcribe_audio_with_provider>>("transcribe_audio_with_provider",
                                                                   kTranscribeAudioWithProviderDoc),
    glue::method<&awaitable<&ops::synthesize_speech>>("synthesize_speech", kSynthesizeSpeechDoc),
    glue::method<&awaitable<&ops::synthesize_speech_with_provider>>("synthesize_speech_with_provider",
                                                                    kSynthesizeSpeechWithProviderDoc),
    glue::method<&awaitable<&ops::generate_image>>("generate_image", kGenerateImageDoc),
    glue::method<&awaitable<&ops::generate_image_with_provider>>("generate_image_with_provider",
                                                                   kGenerateImageWithProviderDoc),
    glue::method<&awaitable<&ops::generate_video>>("generate_video", kGenerateVideoDoc),
    glue::method<&awaitable<&ops::generate_video_with_provider>>("generate_video_with_provider",
                                                                   kGenerateVideoWithProviderDoc),
    glue::method<&awaitable<&video_job_status>>("get_video_status", kGetVideoStatusDoc),
    glue::method<&embedding_providers>("embedding_providers",
                                       "embedding_providers($self)\n--\n\nList all registered embedding providers."),
    glue::method<&supports_embeddings>(
        "supports_embeddings", "supports_embeddings($self, provider_name)\n--\n\nCheck if a provider supports embeddings."),
    glue::method<&speech_providers>("speech_providers",
                                    "speech_providers($self)\n--\n\nList all registered speech synthesis providers."),
    glue::method<&transcription_providers>(
        "transcription_providers",
        "transcription_providers($self)\n--\n\nList all registered transcription providers."),
    glue::method<&image_providers>("image_providers",
                                   "image_providers($self)\n--\n\nList all registered image generation providers."),
    glue::method<&video_providers>("video_providers",
                                   "video_providers($self)\n--\n\nList all registered video generation providers."),
    glue::method<&ranking_providers>(
        "ranking_providers", "ranking_providers($self)\n--\n\nList all registered ranking/reranking providers."),
    glue::method<&moderation_providers>("moderation_providers",
                                        "moderation_providers($self)\n--\n\nList all registered moderation providers."),
    glue::method<&classification_providers>(
        "classification_providers",
        "classification_providers($self)\n--\n\nList all registered classification providers."),
};

constexpr glue::PropertyDef kProperties[] = {
    glue::getter<&default_provider>("default_provider",
                                    "Get the default provider name.\n\n"
                                    "Returns:\n"
                                    "    Optional[str]: Name of the default provider, or None if not set"),
};

constexpr glue::SlotDef kSlots[] = {glue::repr<&client_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<AsyncClient>::spec = {
    .name = "AsyncVantorClient",
    .doc = kClassDoc,
    .constructor = glue::constructor<&construct>(),
    .methods = kMethods,
    .properties = kProperties,
    .slots = kSlots,
};

}  // namespace vantor::py
