// Entry point of the extension module _vantor: creates the module once per process and registers
// its classes, functions and exceptions in their fixed order, each name also appended to __all__.
//
// Adding a class or function: the table `kMembers` below lists every name in its place. When a
// class lands, include its header and fill in its entry:
//     class_member("Usage"),                                        // not built yet: skipped
//     class_member("Usage", &glue::Class<Usage>::get_or_create_type),  // registered
// and a module function likewise with the address of its glue::FunctionDef:
//     function_member("get_model_info", &kGetModelInfo),
// Nothing else is needed: the type object, its docstring and its methods come from the class's
// own glue::ClassSpec (see glue/glue.hpp).
#include <Python.h>

#include <array>
#include <string>

#include "async_client/async_client.hpp"
#include "client/client_builder.hpp"
#include "client/sync_client.hpp"
#include "errors.hpp"
#include "glue/glue.hpp"
#include "log_bridge.hpp"
#include "types/audio.hpp"
#include "types/enums.hpp"
#include "types/batch.hpp"
#include "types/embedding.hpp"
#include "types/image.hpp"
#include "types/message.hpp"
#include "types/moderation.hpp"
#include "types/ranking.hpp"
#include "types/request.hpp"
#include "types/response.hpp"
#include "types/retry.hpp"
#include "types/stream.hpp"
#include "types/thinking.hpp"
#include "types/tool.hpp"
#include "types/video.hpp"
#include "models/catalog_classes.hpp"
#include "models/catalog_functions.hpp"
#include "realtime/realtime.hpp"
#include "realtime/session_config.hpp"
#include "streams/stream_iterators.hpp"

namespace vantor::py {

namespace {

constexpr const char* kModuleDoc =
    "Vantor: Unified LLM API client for Python\n"
    "\n"
    "Provides access to 30+ LLM providers through a single interface.\n"
    "\n"
    "Example:\n"
    "```python\n"
    "from vantor import VantorClient, CompletionRequest, Message\n"
    "\n"
    "client = VantorClient.from_env()\n"
    "response = client.complete(CompletionRequest(\n"
    "    model=\"anthropic/claude-sonnet-4-20250514\",\n"
    "    messages=[Message.user(\"Hello!\")],\n"
    "))\n"
    "print(response.text_content())\n"
    "```";

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_vantor", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Holds the module after its first successful initialisation, for the life of the process.
PyObject* g_module = nullptr;

enum class MemberKind { Class, Function, Exception };

struct ModuleMember {
  MemberKind kind;
  const char* name;
  PyTypeObject* (*type)() noexcept = nullptr;    // a class; null while it is not built yet
  const glue::FunctionDef* function = nullptr;  // a function; null while it is not built yet
  ExceptionClass exception = ExceptionClass::VantorError;
};

constexpr ModuleMember class_member(const char* name, PyTypeObject* (*type)() noexcept = nullptr) {
  return {MemberKind::Class, name, type};
}
constexpr ModuleMember function_member(const char* name, const glue::FunctionDef* function = nullptr) {
  return {MemberKind::Function, name, nullptr, function};
}
constexpr ModuleMember exception_member(const char* name, ExceptionClass exception) {
  return {MemberKind::Exception, name, nullptr, nullptr, exception};
}

// Registration order, which is also the order of __all__.
constexpr ModuleMember kMembers[] = {
    // Core data model.
    class_member("Role", &glue::Class<Role>::get_or_create_type),
    class_member("StopReason", &glue::Class<StopReason>::get_or_create_type),
    class_member("StreamEventType", &glue::Class<StreamEventType>::get_or_create_type),
    class_member("CacheControl", &glue::Class<CacheControl>::get_or_create_type),
    class_member("ThinkingType", &glue::Class<ThinkingType>::get_or_create_type),
    class_member("ThinkingEffort", &glue::Class<ThinkingEffort>::get_or_create_type),
    class_member("BatchStatus", &glue::Class<BatchStatus>::get_or_create_type),
    class_member("ContentBlock", &glue::Class<ContentBlock>::get_or_create_type),
    class_member("Message", &glue::Class<Message>::get_or_create_type),
    class_member("CacheBreakpoint", &glue::Class<CacheBreakpoint>::get_or_create_type),
    class_member("ThinkingConfig", &glue::Class<ThinkingConfig>::get_or_create_type),
    class_member("StructuredOutput", &glue::Class<StructuredOutput>::get_or_create_type),
    class_member("RetryConfig", &glue::Class<RetryConfig>::get_or_create_type),
    class_member("CompletionRequest", &glue::Class<CompletionRequest>::get_or_create_type),
    class_member("CompletionResponse", &glue::Class<CompletionResponse>::get_or_create_type),
    class_member("Usage", &glue::Class<Usage>::get_or_create_type),
    class_member("TokenCountRequest", &glue::Class<TokenCountRequest>::get_or_create_type),
    class_member("TokenCountResult", &glue::Class<TokenCountResult>::get_or_create_type),
    class_member("BatchRequest", &glue::Class<BatchRequest>::get_or_create_type),
    class_member("BatchJob", &glue::Class<BatchJob>::get_or_create_type),
    class_member("BatchRequestCounts", &glue::Class<BatchRequestCounts>::get_or_create_type),
    class_member("BatchResult", &glue::Class<BatchResult>::get_or_create_type),
    class_member("BatchError", &glue::Class<BatchError>::get_or_create_type),
    class_member("StreamChunk", &glue::Class<HeldStreamChunk>::get_or_create_type),
    class_member("ContentDelta", &glue::Class<ContentDelta>::get_or_create_type),
    class_member("StreamIterator", &glue::Class<StreamIterator>::get_or_create_type),
    class_member("AsyncStreamIterator", &glue::Class<AsyncStreamIterator>::get_or_create_type),
    class_member("ToolDefinition", &glue::Class<ToolDefinition>::get_or_create_type),
    class_member("ToolBuilder", &glue::Class<ToolBuilder>::get_or_create_type),
    // Clients.
    class_member("VantorClient", &glue::Class<BlockingClient>::get_or_create_type),
    class_member("AsyncVantorClient", &glue::Class<AsyncClient>::get_or_create_type),
    class_member("ClientBuilder", &glue::Class<BuilderState>::get_or_create_type),
    // Model catalog.
    class_member("Provider", &glue::Class<models::Provider>::get_or_create_type),
    class_member("ModelStatus", &glue::Class<models::ModelStatus>::get_or_create_type),
    class_member("ModelPricing", &glue::Class<models::ModelPricing>::get_or_create_type),
    class_member("ModelCapabilities", &glue::Class<models::ModelCapabilities>::get_or_create_type),
    class_member("ModelBenchmarks", &glue::Class<models::ModelBenchmarks>::get_or_create_type),
    class_member("RegistryStats", &glue::Class<models::RegistryStats>::get_or_create_type),
    class_member("ModelInfo", &glue::Class<ModelInfo>::get_or_create_type),
    function_member("get_model_info", &catalog_functions::get_model_info),
    function_member("get_all_models", &catalog_functions::get_all_models),
    function_member("get_models_by_provider", &catalog_functions::get_models_by_provider),
    function_member("get_current_models", &catalog_functions::get_current_models),
    function_member("get_classifier_models", &catalog_functions::get_classifier_models),
    function_member("get_available_models", &catalog_functions::get_available_models),
    function_member("get_models_with_capability", &catalog_functions::get_models_with_capability),
    function_member("get_cheapest_model", &catalog_functions::get_cheapest_model),
    function_member("supports_structured_output", &catalog_functions::supports_structured_output),
    function_member("get_registry_stats", &catalog_functions::get_registry_stats),
    function_member("list_providers", &catalog_functions::list_providers),
    // Embeddings.
    class_member("EncodingFormat", &glue::Class<EncodingFormat>::get_or_create_type),
    class_member("EmbeddingInputType", &glue::Class<EmbeddingInputType>::get_or_create_type),
    class_member("EmbeddingRequest", &glue::Class<EmbeddingRequest>::get_or_create_type),
    class_member("Embedding", &glue::Class<Embedding>::get_or_create_type),
    class_member("EmbeddingUsage", &glue::Class<EmbeddingUsage>::get_or_create_type),
    class_member("EmbeddingResponse", &glue::Class<EmbeddingResponse>::get_or_create_type),
    // Audio.
    class_member("DeepgramVersion", &glue::Class<audio::DeepgramVersion>::get_or_create_type),
    class_member("TranscribeOptions", &glue::Class<audio::TranscribeOptions>::get_or_create_type),
    class_member("Word", &glue::Class<audio::Word>::get_or_create_type),
    class_member("TranscribeResponse", &glue::Class<audio::TranscribeResponse>::get_or_create_type),
    class_member("AudioLanguage", &glue::Class<audio::AudioLanguage>::get_or_create_type),
    class_member("TranscriptionConfig", &glue::Class<audio::TranscriptionConfig>::get_or_create_type),
    class_member("TranscriptionRequest", &glue::Class<audio::TranscriptionRequest>::get_or_create_type),
    class_member("LatencyMode", &glue::Class<audio::LatencyMode>::get_or_create_type),
    class_member("VoiceSettings", &glue::Class<audio::VoiceSettings>::get_or_create_type),
    class_member("SynthesizeOptions", &glue::Class<audio::SynthesizeOptions>::get_or_create_type),
    class_member("Voice", &glue::Class<audio::Voice>::get_or_create_type),
    class_member("SynthesizeResponse", &glue::Class<audio::SynthesizeResponse>::get_or_create_type),
    class_member("SynthesisRequest", &glue::Class<audio::SynthesisRequest>::get_or_create_type),
    // Video and images.
    class_member("VideoModel", &glue::Class<py::VideoModel>::get_or_create_type),
    class_member("VideoGenerationOptions", &glue::Class<py::VideoGenerationOptions>::get_or_create_type),
    class_member("VideoGenerationResponse", &glue::Class<py::VideoGenerationResponse>::get_or_create_type),
    class_member("VideoGenerationRequest", &glue::Class<py::VideoGenerationRequest>::get_or_create_type),
    class_member("ImageSize", &glue::Class<ImageSize>::get_or_create_type),
    class_member("ImageQuality", &glue::Class<ImageQuality>::get_or_create_type),
    class_member("ImageStyle", &glue::Class<ImageStyle>::get_or_create_type),
    class_member("ImageFormat", &glue::Class<ImageFormat>::get_or_create_type),
    class_member("ImageGenerationRequest", &glue::Class<ImageGenerationRequest>::get_or_create_type),
    class_member("GeneratedImage", &glue::Class<GeneratedImage>::get_or_create_type),
    class_member("ImageGenerationResponse", &glue::Class<ImageGenerationResponse>::get_or_create_type),
    // Ranking, moderation, classification.
    class_member("RankingRequest", &glue::Class<RankingRequest>::get_or_create_type),
    class_member("RankedDocument", &glue::Class<RankedDocument>::get_or_create_type),
    class_member("RankingResponse", &glue::Class<RankingResponse>::get_or_create_type),
    class_member("RerankingRequest", &glue::Class<RerankingRequest>::get_or_create_type),
    class_member("RerankedResult", &glue::Class<RerankedResult>::get_or_create_type),
    class_member("RerankingResponse", &glue::Class<RerankingResponse>::get_or_create_type),
    class_member("ModerationRequest", &glue::Class<ModerationRequest>::get_or_create_type),
    class_member("ModerationScores", &glue::Class<ModerationScores>::get_or_create_type),
    class_member("ModerationResponse", &glue::Class<ModerationResponse>::get_or_create_type),
    class_member("ClassificationRequest", &glue::Class<ClassificationRequest>::get_or_create_type),
    class_member("ClassificationResult", &glue::Class<ClassificationResult>::get_or_create_type),
    class_member("ClassificationResponse", &glue::Class<ClassificationResponse>::get_or_create_type),
    // Realtime.
    class_member("VadConfig", &glue::Class<realtime::VadConfig>::get_or_create_type),
    class_member("SessionConfig", &glue::Class<realtime::SessionConfig>::get_or_create_type),
    class_member("RealtimeSession", &glue::Class<RealtimeSessionHandle>::get_or_create_type),
    class_member("RealtimeProvider", &glue::Class<RealtimeProviderHandle>::get_or_create_type),
    // Exceptions.
    exception_member("VantorError", ExceptionClass::VantorError),
    exception_member("ProviderNotFoundError", ExceptionClass::ProviderNotFoundError),
    exception_member("ConfigurationError", ExceptionClass::ConfigurationError),
    exception_member("AuthenticationError", ExceptionClass::AuthenticationError),
    exception_member("RateLimitError", ExceptionClass::RateLimitError),
    exception_member("InvalidRequestError", ExceptionClass::InvalidRequestError),
    exception_member("ModelNotFoundError", ExceptionClass::ModelNotFoundError),
    exception_member("ContentFilteredError", ExceptionClass::ContentFilteredError),
    exception_member("ContextLengthError", ExceptionClass::ContextLengthError),
    exception_member("NetworkError", ExceptionClass::NetworkError),
    exception_member("StreamError", ExceptionClass::StreamError),
    exception_member("TimeoutError", ExceptionClass::TimeoutError),
    exception_member("ServerError", ExceptionClass::ServerError),
    exception_member("NotSupportedError", ExceptionClass::NotSupportedError),
};

static_assert(std::size(kMembers) == 110);

// The module's __all__, created on the first addition.
PyObject* all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError) == 0) glue::Ref::throw_pending();
    PyErr_Clear();
    glue::Ref created = glue::Ref::steal(PyList_New(0));
    glue::check(PyObject_SetAttrString(module, "__all__", created.get()));
    return created.release();
  }
  if (!PyList_Check(all)) {
    glue::Ref held = glue::Ref::steal(all);
    glue::raise_cast_error(all, "list");
  }
  return all;
}

void add_module_member(PyObject* module, const char* name, glue::Ref value) {
  glue::Ref python_name = glue::to_python(name);
  glue::Ref all = glue::Ref::steal(all_list(module));
  if (PyList_Append(all.get(), python_name.get()) < 0) {
    std::string failure = "could not append __name__ to __all__";
    glue::Ref held_error = glue::take_pending_exception();
    if (held_error) failure += ": " + glue::str_of(held_error.get());
    throw glue::Panic(failure);
  }
  glue::check(PyObject_SetAttr(module, python_name.get(), value.get()));
}

void add_function(PyObject* module, const glue::FunctionDef& definition) {
  glue::Ref function = glue::make_function(definition, module);
  glue::Ref name = glue::Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!PyUnicode_Check(name.get())) glue::raise_cast_error(name.get(), "str");
  add_module_member(module, std::string(glue::utf8_view(name.get())).c_str(), std::move(function));
}

void register_module_members(PyObject* module) {
  for (const ModuleMember& member : kMembers) {
    switch (member.kind) {
      case MemberKind::Class: {
        if (member.type == nullptr) break;
        PyTypeObject* type = member.type();
        if (type == nullptr) glue::Ref::throw_pending();
        add_module_member(module, member.name, glue::Ref::borrow(reinterpret_cast<PyObject*>(type)));
        break;
      }
      case MemberKind::Function:
        if (member.function != nullptr) add_function(module, *member.function);
        break;
      case MemberKind::Exception:
        add_module_member(module, member.name, glue::Ref::borrow(exception_class(member.exception)));
        break;
    }
  }
}

PyObject* initialise_module() {
  return glue::call_guarded<PyObject*>(nullptr, [] {
    if (g_module != nullptr) {
      glue::raise(PyExc_ImportError, "the _vantor module can be initialised only once per interpreter process");
    }
    install_glue_error_conversion();
    glue::Ref module = glue::Ref::steal(PyModule_Create(&g_module_def));
    register_module_members(module.get());
    install_log_bridge();
    g_module = glue::Ref::borrow(module.get()).release();
    return module.release();
  });
}

}  // namespace

}  // namespace vantor::py

PyMODINIT_FUNC PyInit__vantor() { return vantor::py::initialise_module(); }
