"""A service's refusal text, however long, cannot end or stall the process: a 400 whose message holds
a long run inside one of the refusal forms, or megabytes of text, is raised as the error it is,
sync, async and streamed, on OpenAI, Anthropic and a compatible preset; a refusal read whole is
still corrected."""

import time

import pytest

import vantor
from mock import anthropic, openai
from mock.kit import json_reply

RUN = "a" * 30_000
HUGE = "x" * (4 << 20)

# (service, provider settings, host, path, model, message form holding the run).
SERVICES = [
    ("openai", {"openai": {"api_key": "sk-test"}}, "api.openai.com", openai.CHAT_PATH, "openai/nova-1"),
    ("anthropic", {"anthropic": {"api_key": "sk-ant-test"}}, anthropic.HOST, anthropic.MESSAGES_PATH,
     "anthropic/claude-nova-1"),
    ("xai", {"xai": {"api_key": "xai-test"}}, "api.x.ai", "/v1/chat/completions", "xai/grok-4.6"),
]
MESSAGES = [
    ("a run inside a value form", f"Unsupported value: 'reasoning_effort' does not support '{RUN}' with this model."),
    ("a run inside a parameter form", f"Unsupported parameter: '{RUN}'"),
    ("a run inside a form of a field", f'"thinking.{RUN}" is not supported for this model. Use "thinking.{RUN}"'),
    ("a run before a parameter", f"Model {RUN} does not support parameter stop."),
    ("megabytes", HUGE),
]


def refusal(service: str, message: str):
    if service == "anthropic":
        return anthropic.error(400, "invalid_request_error", message)
    return json_reply({"error": {"message": message, "type": "invalid_request_error", "param": None,
                                 "code": None}}, status=400)


def request(model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")]).with_thinking_effort(vantor.ThinkingEffort.Max)


@pytest.mark.parametrize("service, providers, host, path, model", SERVICES, ids=[s[0] for s in SERVICES])
@pytest.mark.parametrize("case, message", MESSAGES, ids=[m[0] for m in MESSAGES])
def test_a_long_refusal_is_raised_sync_and_streamed(mock, service, providers, host, path, model, case, message):
    client = vantor.VantorClient(providers=providers, retry_config=False)
    mock.on("POST", path, refusal(service, message), host=host)
    started = time.monotonic()
    with pytest.raises(vantor.InvalidRequestError):
        client.complete(request(model))
    with pytest.raises(vantor.InvalidRequestError):
        list(client.complete_stream(request(model)))
    assert time.monotonic() - started < 10
    assert 2 <= len(mock.requests) <= 4  # at most one correction a call


@pytest.mark.parametrize("service, providers, host, path, model", SERVICES, ids=[s[0] for s in SERVICES])
@pytest.mark.parametrize("case, message", MESSAGES, ids=[m[0] for m in MESSAGES])
async def test_a_long_refusal_is_raised_async(mock, service, providers, host, path, model, case, message):
    client = vantor.AsyncVantorClient(providers=providers, retry_config=False)
    mock.on("POST", path, refusal(service, message), host=host)
    with pytest.raises(vantor.InvalidRequestError):
        await client.complete(request(model))
    with pytest.raises(vantor.InvalidRequestError):
        stream = await client.complete_stream(request(model))
        async for _ in stream:
            pass


def test_a_refusal_with_a_long_tail_is_still_corrected(mock):
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    mock.on("POST", openai.CHAT_PATH,
            json_reply({"error": {"message": "Unsupported parameter: 'stop' is not supported with this model. " + HUGE,
                                  "type": "invalid_request_error", "param": "stop",
                                  "code": "unsupported_parameter"}}, status=400),
            openai.completion("Hello!"), host="api.openai.com")
    response = client.complete(request("openai/nova-1").with_stop_sequences(["END"]))
    assert response.text_content() == "Hello!"
    first, second = mock.requests
    assert b'"stop"' in first.body and b'"stop"' not in second.body
