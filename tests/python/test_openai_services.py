"""The services that speak the OpenAI chat protocol, end to end through the blocking client:
Azure OpenAI (a deployment of a resource under the Azure suffix), OpenRouter and the preset
services, each at its real host over TLS."""

from __future__ import annotations

import pytest

import vantor
from mock import openai
from mock.kit import ABORT, Reply, json_reply

KEY = "sk-test-service-0123456789"

AZURE_HOST = "myres.openai.azure.com"
AZURE_SETTINGS = {"api_key": KEY, "endpoint": f"https://{AZURE_HOST}", "deployment": "gpt-4o-prod"}
AZURE_PATH = openai.azure_path("gpt-4o-prod")
AZURE_QUERY = "api-version=2025-04-01-preview"


def client_of(name: str, settings: dict, retry_config=False) -> vantor.VantorClient:
    return vantor.VantorClient(providers={name: settings}, retry_config=retry_config)


def hello(model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")])


# ---- Azure OpenAI


def test_azure_posts_to_the_deployment_with_its_key_header(mock):
    mock.on("POST", AZURE_PATH, openai.completion("From Azure", usage=(4, 2)), host=AZURE_HOST)
    client = client_of("azure", AZURE_SETTINGS)
    response = client.complete(hello("azure/whatever-the-caller-says").with_max_tokens(20))

    assert response.text_content() == "From Azure"
    assert (response.usage.input_tokens, response.usage.output_tokens) == (4, 2)
    (sent,) = mock.requests
    assert (sent.method, sent.host, sent.port, sent.path, sent.query) == ("POST", AZURE_HOST, 443, AZURE_PATH, AZURE_QUERY)
    assert sent.connection.tls
    assert sent.headers.getall("api-key") == [KEY]
    assert "authorization" not in sent.headers
    assert sent.headers.getall("content-type") == ["application/json"]
    # The deployment chooses the model: the request's model goes nowhere.
    assert sent.body == b'{"messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":20,"stream":false}'


def test_azure_streams_and_a_cut_names_no_query(mock):
    body = openai.stream_body(openai.text_chunks("Hel", "lo"), usage=(3, 2))
    mock.on("POST", AZURE_PATH, openai.stream(openai.text_chunks("Hel", "lo"), usage=(3, 2)),
            Reply(body=[body[:40], ABORT, body[40:]], chunked=False, headers={"Content-Type": "text/event-stream"}),
            host=AZURE_HOST)
    client = client_of("azure", AZURE_SETTINGS)
    chunks = list(client.complete_stream(hello("azure/x")))
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello"
    assert chunks[-2].usage.input_tokens == 3
    assert mock.requests[0].json()["stream_options"] == {"include_usage": True}

    with pytest.raises(vantor.NetworkError) as raised:
        list(client.complete_stream(hello("azure/x")))
    assert "api-version" not in str(raised.value) and KEY not in str(raised.value)


@pytest.mark.parametrize(
    "reply, exception",
    [
        (openai.error(401, "Access denied due to invalid subscription key", code="401"), vantor.AuthenticationError),
        (openai.error(404, "The API deployment for this resource does not exist", code="DeploymentNotFound"),
         vantor.ModelNotFoundError),
        (openai.error(429, "Requests have exceeded the limit", code="429", headers={"Retry-After": "7"}),
         vantor.RateLimitError),
        (openai.error(400, "odd", code="SomethingNew"), vantor.InvalidRequestError),
        (openai.json_reply({"error": {"message": "The response was filtered", "type": None, "param": "prompt",
                                      "code": "content_filter", "status": 400,
                                      "innererror": {"code": "ResponsibleAIPolicyViolation"}}}, status=400),
         vantor.ContentFilteredError),
        (openai.error(400, "Unsupported parameter: 'max_tokens'", type="invalid_request_error",
                      code="unsupported_parameter"), vantor.InvalidRequestError),
        (Reply(status=500, body=b"upstream"), vantor.ServerError),
    ],
    ids=["bad key", "no deployment", "rate limit", "unknown code on 400", "content filter", "unsupported parameter",
         "bare 500"],
)
def test_azure_errors_by_code_then_status(mock, reply, exception):
    mock.on("POST", AZURE_PATH, reply, host=AZURE_HOST)
    with pytest.raises(exception) as raised:
        client_of("azure", AZURE_SETTINGS).complete(hello("azure/x"))
    if exception is vantor.RateLimitError:
        assert raised.value.retry_after_seconds == 7.0
    if exception is vantor.ServerError:
        assert raised.value.status == reply.status
    assert KEY not in str(raised.value) and "api-version" not in str(raised.value)


def test_azure_deployments_get_their_fields_and_the_v1_api_is_reachable(mock):
    filtered = {"id": "c", "model": "o4-mini", "choices": [
        {"index": 0, "finish_reason": "content_filter",
         "content_filter_results": {"violence": {"filtered": True, "severity": "medium"}}}]}
    mock.on("POST", AZURE_PATH, json_reply(filtered), host=AZURE_HOST)
    mock.on("POST", "/openai/v1/chat/completions", openai.completion("From v1"), host=AZURE_HOST)
    request = hello("azure/x").with_max_tokens(50).with_temperature(0.3).with_thinking_effort(vantor.ThinkingEffort.High)

    response = client_of("azure", AZURE_SETTINGS).complete(request)
    assert (response.content, response.stop_reason) == ([], vantor.StopReason.ContentFilter)
    v1 = client_of("azure", {**AZURE_SETTINGS, "endpoint": f"https://{AZURE_HOST}/openai/v1/"})
    assert v1.complete(request).text_content() == "From v1"

    deployment, on_v1 = mock.requests
    # A gpt-4o deployment refuses reasoning_effort and takes sampling.
    assert deployment.body == (b'{"messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":50,'
                               b'"temperature":0.3,"stream":false}')
    assert (on_v1.path, on_v1.query) == ("/openai/v1/chat/completions", "")
    assert on_v1.json()["model"] == "gpt-4o-prod"
    assert on_v1.headers.getall("api-key") == [KEY]


def test_azure_tools_with_reasoning_go_through_responses_on_both_endpoints(mock):
    reply = openai.response([openai.reasoning_item("rs_1", "enc-1"), openai.function_call_item("call_1", "get_weather", {})])
    mock.on("POST", "/openai/v1/responses", reply, host=AZURE_HOST)
    mock.on("POST", "/openai/responses", reply, host=AZURE_HOST)
    tool = vantor.ToolDefinition("get_weather", "Weather", {"type": "object"})
    request = hello("azure/x").with_tools([tool]).with_thinking_effort(vantor.ThinkingEffort.High)
    sol = {**AZURE_SETTINGS, "deployment": "gpt-5.6-sol"}

    v1 = client_of("azure", {**sol, "endpoint": f"https://{AZURE_HOST}/openai/v1"})
    assert v1.complete(request).stop_reason == vantor.StopReason.ToolUse
    assert client_of("azure", sol).complete(request).stop_reason == vantor.StopReason.ToolUse

    on_v1, classic = mock.requests
    assert (on_v1.path, on_v1.query) == ("/openai/v1/responses", "")
    assert (classic.path, classic.query) == ("/openai/responses", AZURE_QUERY)
    for sent in (on_v1, classic):
        assert sent.headers.getall("api-key") == [KEY]
        body = sent.json()
        assert (body["model"], body["reasoning"], body["store"]) == ("gpt-5.6-sol", {"effort": "high", "summary": "auto"}, False)


# ---- OpenRouter

GEMINI_DETAILS = [
    {"type": "reasoning.text", "text": "I need the weather.", "format": "google-gemini-v1", "index": 0},
    {"type": "reasoning.encrypted", "data": "CiQBjz1rX0thought", "id": "tool_get_weather_1",
     "format": "google-gemini-v1", "index": 1},
]


def test_a_gemini_tool_loop_through_openrouter_keeps_its_reasoning_details(mock):
    first = openai.completion_body("", tool_calls=[openai.tool_call("tool_get_weather_1", "get_weather", {"city": "Paris"})],
                                   finish_reason="tool_calls", model="google/gemini-3-pro-preview")
    first["choices"][0]["message"].update(reasoning="I need the weather.", reasoning_details=GEMINI_DETAILS)
    mock.on("POST", openai.OPENROUTER_PATH, json_reply(first),
            openai.completion("Sunny in Paris.", model="google/gemini-3-pro-preview"), host="openrouter.ai")
    client = client_of("openrouter", {"api_key": KEY})
    tool = vantor.ToolDefinition("get_weather", "Weather", {"type": "object"})
    question = vantor.Message.user("Weather in Paris?")

    turn = client.complete(vantor.CompletionRequest("openrouter/google/gemini-3-pro-preview", [question])
                           .with_tools([tool]).with_thinking_effort(vantor.ThinkingEffort.Max))
    assert [(block.is_thinking, block.thinking_content) for block in turn.content[:2]] == [
        (True, "I need the weather."), (True, "")]
    assert turn.content[1].is_redacted_thinking
    answer = client.complete(vantor.CompletionRequest("openrouter/google/gemini-3-pro-preview", [
        question, vantor.Message.assistant_with_content(turn.content),
        vantor.Message.tool_results([vantor.ContentBlock.tool_result("tool_get_weather_1", "sunny")])]).with_tools([tool]))
    assert answer.text_content() == "Sunny in Paris."

    asked, followed = mock.requests
    assert asked.json()["reasoning"] == {"effort": "max"}
    assistant = followed.json()["messages"][1]
    assert assistant["reasoning_details"] == GEMINI_DETAILS
    assert assistant["tool_calls"][0]["id"] == "tool_get_weather_1"


@pytest.mark.parametrize(
    "status, error, exception, message",
    [
        # A spent balance, which no retry mends.
        (402, {"code": 402, "message": "Insufficient credits"}, vantor.VantorError, "Insufficient credits"),
        (403, {"code": 403, "message": "Input flagged", "metadata": {"reasons": ["violence"]}},
         vantor.ContentFilteredError, "Input flagged (flagged for violence)"),
        (408, {"code": 408, "message": "Request timed out"}, vantor.TimeoutError, None),
        (400, {"code": 400, "message": "Provider returned error",
               "metadata": {"raw": "Invalid JSON payload", "provider_name": "Google"}},
         vantor.InvalidRequestError, "Provider returned error: Google said Invalid JSON payload"),
        (503, {"code": 503, "message": "No allowed providers"}, vantor.ServerError, "No allowed providers"),
    ],
    ids=["credits", "moderation", "timeout", "upstream reason", "no provider"],
)
def test_openrouter_errors_by_their_meaning(mock, status, error, exception, message):
    mock.on("POST", openai.OPENROUTER_PATH, json_reply({"error": error}, status=status), host="openrouter.ai")
    with pytest.raises(exception) as raised:
        client_of("openrouter", {"api_key": KEY}).complete(hello("openrouter/a/b"))
    assert type(raised.value) is exception
    if message:
        assert message in str(raised.value)


def test_openrouter_keeps_the_whole_model_path(mock):
    mock.on("POST", openai.OPENROUTER_PATH, openai.completion("Routed", model="anthropic/claude-3.5-sonnet"),
            host="openrouter.ai")
    client = client_of("openrouter", {"api_key": KEY})
    response = client.complete(hello("openrouter/anthropic/claude-3.5-sonnet"))

    assert (response.text_content(), response.model) == ("Routed", "anthropic/claude-3.5-sonnet")
    (sent,) = mock.requests
    assert (sent.host, sent.port, sent.path, sent.query) == ("openrouter.ai", 443, openai.OPENROUTER_PATH, "")
    assert sent.connection.tls
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert sent.body == (b'{"model":"anthropic/claude-3.5-sonnet","messages":[{"role":"user","content":"Hi"}],'
                         b'"stream":false}')


def test_openrouter_streams_with_usage(mock):
    mock.on("POST", openai.OPENROUTER_PATH, openai.stream(openai.text_chunks("a", "b"), usage=(5, 6)),
            host="openrouter.ai")
    chunks = list(client_of("openrouter", {"api_key": KEY}).complete_stream(hello("openrouter/meta/llama")))
    assert "".join(chunk.text or "" for chunk in chunks) == "ab"
    assert chunks[-2].usage.output_tokens == 6
    (sent,) = mock.requests
    assert sent.body == (b'{"model":"meta/llama","messages":[{"role":"user","content":"Hi"}],"stream":true,'
                         b'"stream_options":{"include_usage":true}}')


def test_openrouter_retries_its_server_errors(mock):
    retry = vantor.RetryConfig(max_retries=2, initial_delay_ms=1, max_delay_ms=5, jitter=False)
    mock.on("POST", openai.OPENROUTER_PATH, Reply(status=502, body=b"bad gateway"),
            Reply(status=500, body=b'{"error":{"message":"boom","code":500}}'), openai.completion("ok"),
            host="openrouter.ai")
    assert client_of("openrouter", {"api_key": KEY}, retry).complete(hello("openrouter/a/b")).text_content() == "ok"
    assert len(mock.requests) == 3


# ---- the preset services

PRESETS = [
    # name, host, chat path, takes tools, takes images
    ("together", "api.together.xyz", "/v1/chat/completions", True, True),
    ("perplexity", "api.perplexity.ai", "/chat/completions", False, True),
    ("deepinfra", "api.deepinfra.com", "/v1/openai/chat/completions", True, True),
    ("novita", "api.novita.ai", "/v3/openai/chat/completions", True, True),
    ("hyperbolic", "api.hyperbolic.xyz", "/v1/chat/completions", False, False),
    ("xai", "api.x.ai", "/v1/chat/completions", True, True),
    ("nvidia_nim", "integrate.api.nvidia.com", "/v1/chat/completions", True, True),
    ("lambda", "api.lambda.ai", "/v1/chat/completions", True, False),
    ("friendli", "api.friendli.ai", "/serverless/v1/chat/completions", True, True),
    ("volcengine", "ark.cn-beijing.volces.com", "/api/v3/chat/completions", True, True),
]


@pytest.mark.parametrize("name, host, path, tools, images", PRESETS, ids=[row[0] for row in PRESETS])
def test_presets_post_to_their_service_within_their_capabilities(mock, name, host, path, tools, images):
    mock.on("POST", path, openai.completion("hi from " + name), openai.stream(openai.text_chunks("streamed")),
            host=host)
    client = client_of(name, {"api_key": KEY})
    tool = vantor.ToolDefinition("get_weather", "Weather", {"type": "object"})
    with_image = [vantor.ContentBlock.text("look"), vantor.ContentBlock.image("image/png", "AAAA")]

    def ask(content, with_tools):
        request = vantor.CompletionRequest(f"{name}/some-model", [vantor.Message.user_with_content(content)])
        return request.with_tools([tool]) if with_tools else request

    # What the service does not take is refused before anything is sent, never dropped.
    refusals = [(ask([vantor.ContentBlock.text("look")], True), "tool definitions")] if not tools else []
    refusals += [(ask(with_image, False), "images")] if not images else []
    for request, what in refusals:
        with pytest.raises(vantor.InvalidRequestError, match=f"cannot send {what}"):
            client.complete(request)
        with pytest.raises(vantor.InvalidRequestError, match=f"cannot send {what}"):
            list(client.complete_stream(request))
    assert mock.requests == []

    request = ask(with_image if images else [vantor.ContentBlock.text("look")], tools)
    assert client.complete(request).text_content() == "hi from " + name
    assert "".join(chunk.text or "" for chunk in client.complete_stream(request)) == "streamed"

    plain, streamed = mock.requests
    for sent in (plain, streamed):
        assert (sent.host, sent.port, sent.path, sent.query) == (host, 443, path, "")
        assert sent.connection.tls
        assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    body = plain.json()
    assert body["model"] == "some-model"
    assert ("tools" in body) == tools
    if images:
        assert body["messages"][0]["content"][1]["type"] == "image_url"
    else:
        assert body["messages"] == [{"role": "user", "content": "look"}]
    assert body["stream"] is False and "stream_options" not in body
    assert streamed.json()["stream"] is True
    assert streamed.json()["stream_options"] == {"include_usage": True}


def test_a_custom_endpoint_without_a_key_sends_no_authorization(mock):
    mock.on("POST", "/v1/chat/completions", openai.completion("local answer"))
    client = client_of("openai_compatible", {"base_url": mock.http_url + "/v1", "model_id": "local"})
    assert client.complete(hello("local/llama-3")).text_content() == "local answer"
    (sent,) = mock.requests
    assert "authorization" not in sent.headers
    assert sent.json()["model"] == "llama-3"


# ---- what the whole family shares: structured output and the error rule

def test_structured_output_reaches_presets_ollama_and_custom_endpoints(mock):
    mock.on("POST", "/v1/chat/completions", openai.completion('{"a":1}'), host="api.together.xyz")
    mock.on("POST", "/v1/chat/completions", openai.completion('{"a":1}'), openai.completion('{"a":1}'))
    schema = {"type": "object", "properties": {"a": {"type": "integer"}}}
    clients = [("together", client_of("together", {"api_key": KEY})),
               ("ollama", client_of("ollama", {"base_url": mock.http_url + "/v1"})),
               ("local", client_of("openai_compatible", {"base_url": mock.http_url + "/v1", "model_id": "local"}))]
    for name, client in clients:
        assert client.complete(hello(f"{name}/m").with_json_schema("answer", schema)).text_content() == '{"a":1}'
    for sent in mock.requests:
        assert sent.json()["response_format"] == {
            "type": "json_schema", "json_schema": {"name": "answer", "schema": schema, "strict": True}}


def test_perplexity_refuses_json_output_without_a_schema(mock):
    mock.on("POST", "/chat/completions", openai.completion("{}"), host="api.perplexity.ai")
    client = client_of("perplexity", {"api_key": KEY})
    with pytest.raises(vantor.InvalidRequestError, match="perplexity cannot send JSON-object output without a schema"):
        client.complete(hello("perplexity/sonar").with_json_output())
    assert mock.requests == []
    client.complete(hello("perplexity/sonar").with_json_schema("answer", {"type": "object"}))
    assert mock.requests[0].json()["response_format"]["type"] == "json_schema"


@pytest.mark.parametrize(
    "name, host, path, reply, exception, message",
    [
        ("hyperbolic", "api.hyperbolic.xyz", "/v1/chat/completions",
         json_reply({"object": "error", "message": "max_tokens must be at least 1, got 0.", "type": "BadRequestError",
                     "param": None, "code": 400}, status=400),
         vantor.InvalidRequestError, "max_tokens must be at least 1, got 0."),
        ("ollama", None, "/v1/chat/completions",
         json_reply({"error": {"message": 'model "x" not found, try pulling it first', "type": "not_found_error",
                               "param": None, "code": None}}, status=404),
         vantor.ModelNotFoundError, 'model "x" not found, try pulling it first'),
        ("lambda", "api.lambda.ai", "/v1/chat/completions",
         json_reply({"detail": [{"loc": ["body", "messages"], "msg": "field required", "type": "value_error.missing"}]},
                    status=422),
         vantor.InvalidRequestError, "field required"),
        ("xai", "api.x.ai", "/v1/chat/completions", openai.error(409, "conflict", code="odd"), vantor.VantorError,
         "conflict"),
        ("deepinfra", "api.deepinfra.com", "/v1/openai/chat/completions", openai.error(503, "busy"), vantor.ServerError,
         "Server error (503): busy"),
    ],
    ids=["vllm bad request", "ollama model not pulled", "fastapi validation", "unnamed 4xx is no server fault",
         "5xx"],
)
def test_the_familys_errors_by_names_then_status(mock, name, host, path, reply, exception, message):
    if host:
        mock.on("POST", path, reply, host=host)
        client = client_of(name, {"api_key": KEY})
    else:
        mock.on("POST", path, reply)
        client = client_of(name, {"base_url": mock.http_url + "/v1"})
    with pytest.raises(exception) as raised:
        client.complete(hello(f"{name}/x"))
    assert str(raised.value) == message
    assert type(raised.value) is exception
