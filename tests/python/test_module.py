"""The module as Python sees it after import: its names, their order and their kinds."""

import importlib
import importlib.metadata
import pathlib
import re
import sys
import tomllib

import pytest

import vantor
from vantor import _vantor

# Every name of the module in registration order, which is also the order of __all__.
REGISTRATION_ORDER = [
    "Role", "StopReason", "StreamEventType", "CacheControl", "ThinkingType", "ThinkingEffort",
    "BatchStatus", "ContentBlock", "Message", "CacheBreakpoint", "ThinkingConfig",
    "StructuredOutput", "RetryConfig", "CompletionRequest", "CompletionResponse", "Usage",
    "TokenCountRequest", "TokenCountResult", "BatchRequest", "BatchJob", "BatchRequestCounts",
    "BatchResult", "BatchError", "StreamChunk", "ContentDelta", "StreamIterator",
    "AsyncStreamIterator", "ToolDefinition", "ToolBuilder", "VantorClient", "AsyncVantorClient",
    "ClientBuilder", "Provider", "ModelStatus", "ModelPricing", "ModelCapabilities",
    "ModelBenchmarks", "RegistryStats", "ModelInfo",
    "get_model_info", "get_all_models", "get_models_by_provider", "get_current_models",
    "get_classifier_models", "get_available_models", "get_models_with_capability",
    "get_cheapest_model", "supports_structured_output", "get_registry_stats", "list_providers",
    "EncodingFormat", "EmbeddingInputType", "EmbeddingRequest", "Embedding", "EmbeddingUsage",
    "EmbeddingResponse", "DeepgramVersion", "TranscribeOptions", "Word", "TranscribeResponse",
    "AudioLanguage", "TranscriptionConfig", "TranscriptionRequest", "LatencyMode",
    "VoiceSettings", "SynthesizeOptions", "Voice", "SynthesizeResponse", "SynthesisRequest",
    "VideoModel", "VideoGenerationOptions", "VideoGenerationResponse", "VideoGenerationRequest",
    "ImageSize", "ImageQuality", "ImageStyle", "ImageFormat", "ImageGenerationRequest",
    "GeneratedImage", "ImageGenerationResponse", "RankingRequest", "RankedDocument",
    "RankingResponse", "RerankingRequest", "RerankedResult", "RerankingResponse",
    "ModerationRequest", "ModerationScores", "ModerationResponse", "ClassificationRequest",
    "ClassificationResult", "ClassificationResponse", "VadConfig", "SessionConfig",
    "RealtimeSession", "RealtimeProvider",
    "VantorError", "ProviderNotFoundError", "ConfigurationError", "AuthenticationError",
    "RateLimitError", "InvalidRequestError", "ModelNotFoundError", "ContentFilteredError",
    "ContextLengthError", "NetworkError", "StreamError", "TimeoutError", "ServerError",
    "NotSupportedError",
]
FUNCTIONS = set(REGISTRATION_ORDER[39:50])
EXCEPTIONS = REGISTRATION_ORDER[96:]

MODULE_DOC = '''Vantor: Unified LLM API client for Python

Provides access to 30+ LLM providers through a single interface.

Example:
```python
from vantor import VantorClient, CompletionRequest, Message

client = VantorClient.from_env()
response = client.complete(CompletionRequest(
    model="anthropic/claude-sonnet-4-20250514",
    messages=[Message.user("Hello!")],
))
print(response.text_content())
```'''


def test_module_docstring_is_exact():
    assert _vantor.__doc__ == MODULE_DOC


def test_all_holds_every_name_in_the_registration_order():
    names = _vantor.__all__
    assert isinstance(names, list)
    assert all(isinstance(name, str) for name in names)
    assert names == REGISTRATION_ORDER


def test_nothing_but_the_registered_names_is_set_on_the_module():
    public = {name for name in vars(_vantor) if not name.startswith("__")}
    assert public == set(_vantor.__all__)


@pytest.mark.parametrize("name", _vantor.__all__)
def test_each_name_holds_its_object_with_the_module_of_its_kind(name):
    value = getattr(_vantor, name)
    if name in FUNCTIONS:
        assert value.__module__ == _vantor.__name__
        assert value.__self__ is _vantor
        assert value.__name__ == name
    elif name in EXCEPTIONS:
        assert value.__module__ == "vantor"
        assert value.__name__ == name
    else:
        assert isinstance(value, type)
        assert value.__module__ == "vantor"
        assert value.__qualname__ == name


def test_package_re_exports_every_name():
    assert vantor.__all__ == _vantor.__all__
    for name in _vantor.__all__:
        assert getattr(vantor, name) is getattr(_vantor, name)


def test_version_is_pyprojects_in_a_build_tree_as_in_a_wheel_and_stays_out_of_all():
    # The version a source build and its wheel are made with: a build tree that no installer gave
    # metadata says it too.
    project = tomllib.loads((pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml").read_text(encoding="utf-8"))
    assert vantor.__version__ == project["project"]["version"]
    try:
        assert importlib.metadata.version("vantor") == vantor.__version__
    except importlib.metadata.PackageNotFoundError:
        pass
    assert "__version__" not in vantor.__all__
    with pytest.raises(AttributeError, match="has no attribute 'no_such_name'"):
        vantor.no_such_name  # noqa: B018


def test_second_initialisation_is_refused_and_the_first_module_keeps_working():
    first = sys.modules.pop("vantor._vantor")
    try:
        with pytest.raises(ImportError, match="only once per interpreter process"):
            importlib.import_module("vantor._vantor")
    finally:
        sys.modules["vantor._vantor"] = first
    assert first.VantorError("still usable").args == ("still usable",)
    assert first.__all__ == _vantor.__all__


# A C-API lint: the interpreter lock is released and taken only through the scoped guards, so no
# return path can leave it in the wrong state.
SOURCES = pathlib.Path(__file__).resolve().parents[2] / "python" / "src"
RAW_GIL_CALLS = re.compile(r"\b(PyEval_SaveThread|PyEval_RestoreThread|PyGILState_Ensure|PyGILState_Release|"
                           r"Py_BEGIN_ALLOW_THREADS|Py_END_ALLOW_THREADS)\b")


def test_gil_is_switched_only_by_the_scoped_guards():
    offenders = []
    for path in SOURCES.rglob("*.[ch]pp"):
        if path.relative_to(SOURCES).as_posix() in ("glue/gil.hpp", "glue/gil.cpp"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if RAW_GIL_CALLS.search(line):
                offenders.append(f"{path.relative_to(SOURCES)}:{number}: {line.strip()}")
    assert offenders == []
