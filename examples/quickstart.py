"""Vantor quick start: the main job, one completion, one streamed completion and one tool round
trip, with what the built-in model catalog says about the model.

With ANTHROPIC_API_KEY or OPENAI_API_KEY set it asks that service. Without either it asks a local
stand-in of the OpenAI API: a small server on 127.0.0.1 (the test suite's mock, tests/mock, which
needs aiohttp) that answers in OpenAI's wire format with canned text. The client is the real one,
pointed at the stand-in through the provider's `base_url` setting, so nothing leaves the machine.

    python examples/quickstart.py
"""

from __future__ import annotations

import contextlib
import os
import sys
from pathlib import Path

from vantor import (
    CompletionRequest,
    ContentBlock,
    Message,
    RetryConfig,
    StopReason,
    ToolBuilder,
    VantorClient,
    VantorError,
    get_current_models,
    get_model_info,
)

# Which model to ask, by the variable that holds the provider's key (first one set wins): models
# their makers still serve, which the catalog marks Current with no retirement date
# (tests/python/test_example.py checks it).
MODELS = {
    "ANTHROPIC_API_KEY": "anthropic/claude-sonnet-4-6",
    "OPENAI_API_KEY": "openai/gpt-5.4",
}
STAND_IN_MODEL = MODELS["OPENAI_API_KEY"]
STAND_IN_LABEL = "[local stand-in, canned answers]"


def is_chat_model(info) -> bool:
    # The catalog describes each model by its kind first; the Responses-API-only models and the
    # embedding, realtime and image models are not asked through complete().
    return info.description.split(";", 1)[0] == "Chat model"


def cheapest_chat_model(providers: set[str]):
    """The current catalog chat model with the lowest price per million tokens (input plus output)
    among those of `providers` (the "provider" of "provider/model")."""
    models = [m for m in get_current_models() if m.id.split("/", 1)[0] in providers and is_chat_model(m)]
    return min(models, key=lambda m: m.pricing.input_per_1m + m.pricing.output_per_1m, default=None)


def described(info) -> str:
    price = info.pricing
    return (f"{info.id} ({info.name}): ${price.input_per_1m:g} in, ${price.output_per_1m:g} out per million tokens, "
            f"{info.capabilities.max_context:,} tokens of context")


def show_catalog(model: str, configured: set[str]) -> None:
    info = get_model_info(model)
    if info is not None:
        print(f"Catalog: {described(info)}")
    # Only configured providers count: the catalog's own get_cheapest_model() also counts
    # services that need no key (local runtimes), which nobody may have set up here.
    cheapest = cheapest_chat_model(configured)
    if cheapest is not None:
        print(f"Cheapest chat model of the providers configured here: {described(cheapest)}")


def run_main_job(client: VantorClient, model: str, label: str) -> None:
    """A completion, the same request streamed, and a tool round trip."""
    request = CompletionRequest(
        model=model,
        messages=[Message.user("In one sentence: what is a large language model?")],
    ).with_max_tokens(200)
    response = client.complete(request)
    print(f"\nCompletion {label}:\n{response.text_content()}")

    print(f"\nStreamed {label}:")
    for chunk in client.complete_stream(request.with_streaming()):
        if chunk.text:
            print(chunk.text, end="", flush=True)
    print()

    print(f"\nTool round trip {label}:")
    weather = (
        ToolBuilder("get_weather")
        .description("Current weather of a city")
        .string_param("city", "City name", required=True)
        .build()
    )
    question = Message.user("What is the weather in Paris?")
    response = client.complete(CompletionRequest(model, [question]).with_tools([weather]).with_max_tokens(200))
    if response.stop_reason == StopReason.ToolUse:
        results = []
        for block in response.tool_uses():
            call_id, name, arguments = block.as_tool_use()
            print(f"the model asks for {name}({arguments})")
            results.append(ContentBlock.tool_result(call_id, "18 degrees, sunny"))
        conversation = [question, Message.assistant_with_content(response.content), Message.tool_results(results)]
        response = client.complete(CompletionRequest(model, conversation).with_tools([weather]).with_max_tokens(200))
    print(response.text_content())


def keep_traffic_on_loopback() -> None:
    """A proxy set in the environment would otherwise carry the stand-in's traffic off the machine,
    and no credential chain may look for cloud metadata."""
    for variable in ("no_proxy", "NO_PROXY"):
        os.environ[variable] = ",".join(filter(None, [os.environ.get(variable), "127.0.0.1"]))
    os.environ["AWS_EC2_METADATA_DISABLED"] = "true"


@contextlib.contextmanager
def openai_stand_in():
    """Serves the stand-in on 127.0.0.1 (a free port) in a background thread; yields the server and
    its chat-completions URL."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
    from mock import openai
    from mock.kit import MockServer

    server = MockServer().start()
    try:
        port = server.listen(0)
        server.on("POST", openai.CHAT_PATH, openai.chat_stand_in)
        yield server, f"http://127.0.0.1:{port}{openai.CHAT_PATH}"
    finally:
        server.stop()


def run_against_stand_in() -> int:
    print("No provider key found: ANTHROPIC_API_KEY or OPENAI_API_KEY would make this ask the real service.")
    print("Running against a LOCAL STAND-IN of the OpenAI API on 127.0.0.1 instead: its answers are canned text,")
    print("not a model's; the client, the wire format and the stream are the real ones.\n")
    keep_traffic_on_loopback()
    show_catalog(STAND_IN_MODEL, {"openai"})
    with openai_stand_in() as (server, chat_url):
        client = VantorClient(providers={"openai": {"api_key": "stand-in-key", "base_url": chat_url}},
                              retry_config=False)
        print(f"Client: {client} with base_url {chat_url}")
        run_main_job(client, STAND_IN_MODEL, STAND_IN_LABEL)
        print(f"\nThe stand-in answered {len(server.requests)} requests; nothing was sent off this machine.")
    return 0


def main() -> int:
    key_variable = next((variable for variable in MODELS if os.environ.get(variable)), None)
    if key_variable is None:
        return run_against_stand_in()

    model = MODELS[key_variable]
    configured = {MODELS[variable].split("/", 1)[0] for variable in MODELS if os.environ.get(variable)}
    show_catalog(model, configured)
    # A few quick retries: an example should fail within seconds when the service is unreachable.
    client = VantorClient.from_env(retry_config=RetryConfig.conservative())
    print(f"Providers configured: {', '.join(sorted(client.providers()))}")
    try:
        run_main_job(client, model, f"from {model}")
    except VantorError as error:
        print(f"\nThe request failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
