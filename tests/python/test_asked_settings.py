"""What the caller asks reaches every model that takes it: each service below is a mock that
answers as the live service does, by a rule quoted with its source; where the client's tables are
silent the setting goes as asked, and the service's refusal corrects it once for the model, sync
and streamed."""

from __future__ import annotations

import logging
import re

import pytest

import vantor
from mock import anthropic, bedrock, chat_services, google, openai
from mock.kit import json_reply

DONE = "Done."


def chat_answer(body: dict):
    """A chat-completions service's answer to a request it takes: a stream where one was asked."""
    return openai.stream(openai.text_chunks(DONE)) if body.get("stream") else openai.completion(DONE)


def takes_efforts(mock, takes: list[str], error_at_top: bool):
    """A chat-completions model that takes the efforts `takes`: any other is refused in OpenAI's
    words, naming the values taken."""
    async def handler(http, request):
        body = request.json()
        effort = body.get("reasoning_effort")
        if effort is None or effort in takes:
            return await mock.answer(http, chat_answer(body))
        listed = ", ".join(f"'{value}'" for value in takes[:-1]) + f", and '{takes[-1]}'"
        error = {"message": f"Unsupported value: 'reasoning_effort' does not support '{effort}' with this model. "
                            f"Supported values are: {listed}.",
                 "type": "invalid_request_error", "param": "reasoning_effort", "code": "unsupported_value"}
        return await mock.answer(http, json_reply(error if error_at_top else {"error": error}, status=400))
    return handler


def call(client, request, streamed: bool) -> str:
    if streamed:
        return "".join(chunk.delta.text for chunk in client.complete_stream(request)
                       if chunk.delta is not None and chunk.delta.is_text)
    return client.complete(request).text_content()


def asking(model: str, effort: vantor.ThinkingEffort | None) -> vantor.CompletionRequest:
    request = vantor.CompletionRequest(model, [vantor.Message.user("Hi")])
    if effort is None:
        return request.with_thinking_config(vantor.ThinkingConfig.disabled())
    return request.with_thinking_effort(effort)


# (case, service, model, the efforts the model takes, asked (None: off), the effort of each send
# over two calls). gpt-oss takes "low", "medium" and "high" ("reasoning_effort ... low, medium,
# high", Cerebras's reasoning guide and the gpt-oss model card).
GPT_OSS = ["low", "medium", "high"]
UNLISTED = [
    ("cerebras: max, refused, goes as the highest taken", "cerebras", "gpt-oss-120b", GPT_OSS,
     vantor.ThinkingEffort.Max, ["max", "high", "high"]),
    ("cerebras: off, refused, goes as the lowest taken", "cerebras", "gpt-oss-120b", GPT_OSS, None,
     ["none", "low", "low"]),
    ("fireworks: an effort taken goes as asked", "fireworks", "accounts/fireworks/models/gpt-oss-120b", GPT_OSS,
     vantor.ThinkingEffort.Medium, ["medium", "medium"]),
]


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
@pytest.mark.parametrize("case, service, model, takes, asked, sent", UNLISTED, ids=[c[0] for c in UNLISTED])
def test_a_service_without_model_rows_is_sent_the_effort_asked(mock, case, service, model, takes, asked, sent,
                                                               streamed):
    row = chat_services.SERVICES[service]
    mock.on("POST", row.path, takes_efforts(mock, takes, row.error_at_top), host=row.host)
    client = vantor.VantorClient(providers={service: {"api_key": "k-test"}}, retry_config=False)
    for _ in range(2):
        assert call(client, asking(f"{service}/{model}", asked), streamed) == DONE
    assert [request.json().get("reasoning_effort") for request in mock.requests] == sent


def served_on_responses_alone(mock):
    """OpenAI's answer to a model it serves on the Responses API alone (the -healthcare variants,
    listed "Responses API" in its catalog): chat completions answer 404 with param "model" and no
    code; the Responses API answers."""
    async def handler(http, request):
        if not request.path.endswith("/responses"):
            return await mock.answer(http, json_reply({"error": {
                "message": "This model is only supported in v1/responses and not in v1/chat/completions.",
                "type": "invalid_request_error", "param": "model", "code": None}}, status=404))
        output = [openai.message_item(DONE)]
        streamed = request.json().get("stream")
        return await mock.answer(http, openai.response_stream(output) if streamed else openai.response(output))
    return handler


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_a_model_served_on_responses_alone_is_followed_there(mock, streamed):
    mock.on("POST", re.compile("/v1/.*"), served_on_responses_alone(mock), host="api.openai.com")
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    for _ in range(2):
        assert call(client, asking("openai/gpt-6.1-sol-healthcare", vantor.ThinkingEffort.High), streamed) == DONE
    assert [request.path for request in mock.requests] == [openai.CHAT_PATH, openai.RESPONSES_PATH,
                                                           openai.RESPONSES_PATH]
    assert mock.requests[1].json()["reasoning"]["effort"] == "high"


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_an_azure_deployment_served_on_responses_alone_is_followed_there(mock, streamed):
    # Azure OpenAI answers as OpenAI does: its deployment's chat completions refuse the model with
    # the same 404, and its Responses API serves it.
    host = "myres.openai.azure.com"
    mock.on("POST", re.compile("/openai/.*"), served_on_responses_alone(mock), host=host)
    client = vantor.VantorClient(providers={"azure": {"api_key": "az-test", "endpoint": f"https://{host}",
                                                      "deployment": "sol-health"}}, retry_config=False)
    for _ in range(2):
        assert call(client, asking("azure/gpt-6.1-sol-healthcare", vantor.ThinkingEffort.High), streamed) == DONE
    assert [request.path for request in mock.requests] == [openai.azure_path("sol-health"), "/openai/responses",
                                                           "/openai/responses"]


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_openrouter_sends_max_as_its_reasoning_field_takes_it(mock, streamed):
    # "max" | "xhigh" | "high" | "medium" | "low" | "minimal" | "none" (OpenRouter's ReasoningEffort type)
    async def handler(http, request):
        return await mock.answer(http, chat_answer(request.json()))
    mock.on("POST", openai.OPENROUTER_PATH, handler, host="openrouter.ai")
    client = vantor.VantorClient(providers={"openrouter": {"api_key": "sk-or-test"}}, retry_config=False)
    assert call(client, asking("openrouter/anthropic/claude-opus-5", vantor.ThinkingEffort.Max), streamed) == DONE
    (sent,) = mock.requests
    assert sent.json()["reasoning"] == {"effort": "max"}


def refusing(mock, refused: str, message: str, code: str):
    """An OpenAI chat-completions model that refuses `refused` in a body, in OpenAI's words with its
    param and code, and answers a body without it."""
    async def handler(http, request):
        body = request.json()
        if refused in body:
            return await mock.answer(http, json_reply({"error": {
                "message": message, "type": "invalid_request_error", "param": refused, "code": code}}, status=400))
        return await mock.answer(http, chat_answer(body))
    return handler


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_a_sampling_refusal_of_gpt_5_1_is_corrected_once_for_the_model(mock, streamed):
    # gpt-5.1 takes temperature only at its default ("Only the default (1) value is supported.", the
    # service's refusal as its users quote it); the correction leaves it out from then on.
    mock.on("POST", openai.CHAT_PATH, refusing(
        mock, "temperature",
        "Unsupported value: 'temperature' does not support 0.5 with this model. Only the default (1) value is supported.",
        "unsupported_value"), host="api.openai.com")
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    for _ in range(2):
        request = vantor.CompletionRequest("openai/gpt-5.1", [vantor.Message.user("Hi")]).with_temperature(0.5)
        assert call(client, request, streamed) == DONE
    assert ["temperature" in request.json() for request in mock.requests] == [True, False, False]


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_a_corrected_call_says_each_change_once(mock, caplog, streamed):
    # gpt-5.5 refuses stop ("Unsupported parameter: 'stop' is not supported with this model.") and,
    # reasoning, temperature: one call says the correction and each change of the body it sent, once.
    mock.on("POST", openai.CHAT_PATH, refusing(
        mock, "stop", "Unsupported parameter: 'stop' is not supported with this model.", "unsupported_parameter"),
        host="api.openai.com")
    client = vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    request = (vantor.CompletionRequest("openai/gpt-5.5", [vantor.Message.user("Hi")])
               .with_temperature(0.5).with_stop_sequences(["END"]))
    with caplog.at_level(logging.WARNING, logger="vantor"):
        assert call(client, request, streamed) == DONE
    said = [record.getMessage().split(" [")[0] for record in caplog.records if record.name == "vantor"]
    assert said == ["stop corrected and the request sent again: the model refused it",
                    "temperature and top_p left out: reasoning models refuse them",
                    "stop sequences left out: the model refuses them"]


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_a_gemini_refusing_every_level_is_sent_no_level_again(mock, streamed):
    # Gemini refuses a level a model does not take, one at a time and naming none taken ("Thinking
    # level MINIMAL is not supported for this model.", the Gemini API's refusal): a model taking no
    # level is sent fewer levels call by call (each call learns what its first send was refused),
    # then none, with the note: never the first refused level again.
    async def handler(http, request):
        level = request.json().get("generationConfig", {}).get("thinkingConfig", {}).get("thinkingLevel")
        if level is not None:
            return await mock.answer(http, google.error(
                400, f"Thinking level {level} is not supported for this model.", streamed=streamed))
        return await mock.answer(http, google.sse_stream([google.text_element(DONE, finish_reason="STOP")])
                                 if streamed else google.response(DONE))
    model = "gemini-3.1-pro-preview"
    mock.on("POST", re.compile(f"/v1beta/models/{model}:.*"), handler, host=google.GEMINI_HOST)
    client = vantor.VantorClient(providers={"google": {"api_key": "AIza-test"}}, retry_config=False)
    answered = []
    for _ in range(6):
        try:
            answered.append(call(client, asking(f"google/{model}", vantor.ThinkingEffort.High), streamed))
        except vantor.VantorError:
            answered.append(None)
    levels = [request.json().get("generationConfig", {}).get("thinkingConfig", {}).get("thinkingLevel")
              for request in mock.requests]
    assert levels[0] == "HIGH" and "HIGH" not in levels[1:], levels
    first_unset = levels.index(None)
    assert levels[first_unset:] == [None] * (len(levels) - first_unset), levels
    assert answered[-2:] == [DONE, DONE], (levels, answered)


def anthropic_client():
    return vantor.VantorClient(providers={"anthropic": {"api_key": "sk-ant-test"}}, retry_config=False)


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
@pytest.mark.parametrize("model", ["claude-sonnet-4-6", "claude-sonnet-5", "claude-fable-5", "claude-mythos-5"])
def test_claude_models_that_take_max_are_sent_max(mock, model, streamed):
    # "max ... Available on Claude Fable 5, Claude Mythos 5, Claude Opus 5, Claude Opus 4.8, Claude
    # Mythos Preview, Claude Opus 4.7, Claude Opus 4.6, Claude Sonnet 5, and Claude Sonnet 4.6"
    # (Anthropic's effort page).
    mock.on("POST", anthropic.MESSAGES_PATH, anthropic.service(text=DONE), host=anthropic.HOST)
    assert call(anthropic_client(), asking(f"anthropic/{model}", vantor.ThinkingEffort.Max), streamed) == DONE
    (sent,) = mock.requests
    assert sent.json()["output_config"]["effort"] == "max"


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_a_claude_refusing_both_thinking_forms_is_sent_neither(mock, streamed):
    # Anthropic refuses a thinking form in its words ('"thinking.type.enabled" is not supported for
    # this model. Use "thinking.type.adaptive" ...', the Messages API's refusal): a service refusing
    # both is at last sent neither, not the two in turn.
    service = anthropic.service(text=DONE)

    async def handler(http, request):
        kind = request.json().get("thinking", {}).get("type")
        if kind == "enabled":
            return await mock.answer(http, anthropic.error(400, "invalid_request_error", (
                '"thinking.type.enabled" is not supported for this model. Use "thinking.type.adaptive" and '
                '"output_config.effort" to control thinking behavior.')))
        if kind == "adaptive":
            return await mock.answer(http, anthropic.error(
                400, "invalid_request_error", '"thinking.type.adaptive" is not supported for this model.'))
        return await service(http, request)
    mock.on("POST", anthropic.MESSAGES_PATH, handler, host=anthropic.HOST)
    client = anthropic_client()
    answered = []
    for _ in range(4):
        try:
            answered.append(call(client, asking("anthropic/claude-opus-4-6", vantor.ThinkingEffort.High), streamed))
        except vantor.VantorError:
            answered.append(None)
    kinds = [request.json().get("thinking", {}).get("type") for request in mock.requests]
    assert kinds[-2:] == [None, None] and answered[-2:] == [DONE, DONE], (kinds, answered)
    # Each call learns what its first send was refused: the first refused form never goes again.
    assert kinds[0] == "adaptive" and "adaptive" not in kinds[1:], kinds
    assert kinds[kinds.index(None):] == [None] * (len(kinds) - kinds.index(None)), kinds


def openai_answering(mock):
    async def handler(http, request):
        return await mock.answer(http, chat_answer(request.json()))
    mock.on("POST", openai.CHAT_PATH, handler, host="api.openai.com")
    return vantor.VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_gpt_6_1_terra_is_sent_none_with_its_sampling(mock, streamed):
    # GPT-6.1 Terra takes none..max (its model page); "When reasoning effort is not none, remove
    # temperature, top_p, and top_logprobs" (the deployment checklist): with "none" they go.
    client = openai_answering(mock)
    assert call(client, asking("openai/gpt-6.1-terra", None).with_temperature(0.5), streamed) == DONE
    (sent,) = mock.requests
    assert (sent.json()["reasoning_effort"], sent.json()["temperature"]) == ("none", 0.5)


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_gemini_4_hydrogen_is_sent_xhigh_for_max(mock, streamed):
    # Gemini 4 Hydrogen takes LOW, MEDIUM, HIGH (its default) and XHIGH (its developer guide).
    model = "gemini-4-hydrogen"

    async def handler(http, request):
        return await mock.answer(http, google.sse_stream([google.text_element(DONE, finish_reason="STOP")])
                                 if streamed else google.response(DONE))
    mock.on("POST", re.compile(f"/v1beta/models/{model}:.*"), handler, host=google.GEMINI_HOST)
    client = vantor.VantorClient(providers={"google": {"api_key": "AIza-test"}}, retry_config=False)
    assert call(client, asking(f"google/{model}", vantor.ThinkingEffort.Max), streamed) == DONE
    (sent,) = mock.requests
    assert sent.json()["generationConfig"]["thinkingConfig"]["thinkingLevel"] == "XHIGH"


@pytest.mark.parametrize("streamed", [False, True], ids=["sync", "streamed"])
def test_bedrock_gpt_oss_is_sent_its_effort_in_the_models_own_fields(mock, monkeypatch, streamed):
    # Bedrock passes a model's own request fields in additionalModelRequestFields (the Converse API
    # reference; "any other field" of the chat body, Bedrock's guide to OpenAI models); gpt-oss
    # takes reasoning_effort "low", "medium" or "high" (its model card).
    model = "openai.gpt-oss-120b-1:0"
    credentials = bedrock.Credentials("AKIDBEDROCKTEST", "bedrock/test+secret")
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", credentials.access_key)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", credentials.secret_key)
    reply = bedrock.converse_stream(*bedrock.text_events(DONE)) if streamed else bedrock.converse(DONE)
    action = "converse-stream" if streamed else "converse"
    mock.on("POST", bedrock.path(model, action), bedrock.signed(mock, reply, credentials), host=bedrock.host())
    client = vantor.VantorClient(providers={"bedrock": {"region": "us-east-1"}}, retry_config=False)
    assert call(client, asking(f"bedrock/{model}", vantor.ThinkingEffort.Medium), streamed) == DONE
    (sent,) = mock.requests
    assert sent.json()["additionalModelRequestFields"] == {"reasoning_effort": "medium"}
