"""The Gemini API and Vertex AI providers end to end: the module against the mock services on
their real host names over TLS, with a service-account key made for the test whose signed
assertions the mock token endpoint verifies. Asserts what goes over the wire and what comes back."""

from __future__ import annotations

import asyncio
import json

import pytest

import vantor
from mock import google
from mock.kit import Reply

KEY = "AIza-test-key"
PROJECT = "p1-project"
LOCATION = "europe-west4"
FAST_RETRY = vantor.RetryConfig(max_retries=3, initial_delay_ms=1, max_delay_ms=5, jitter=False)


def gemini_client(**kwargs):
    return vantor.VantorClient(providers={"google": {"api_key": KEY}}, **{"retry_config": False, **kwargs})


def ask(model: str = "google/gemini-pro", text: str = "Hi") -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user(text)])


def on_gemini(mock, model="gemini-pro", *replies, stream=False):
    return mock.on("POST", google.gemini_path(model, stream=stream), *replies, host=google.GEMINI_HOST)


# ---- the Gemini API


def test_complete_sends_the_key_in_a_header_and_reads_the_reply(mock):
    parts = [google.text_part("thinking...", thought=True), google.text_part("Hello!"),
             google.function_call_part("get_weather", {"city": "Oslo"})]
    on_gemini(mock, "gemini-pro", google.response(parts=parts, usage=(12, 3)))
    response = gemini_client().complete(ask().with_system("Be brief").with_temperature(0.7).with_max_tokens(64))

    assert response.model == "gemini"
    assert response.text_content() == "Hello!"
    assert response.content[0].thinking_content == "thinking..."
    tool_id, tool_name, tool_input = response.content[2].as_tool_use()
    assert (tool_name, tool_input, len(tool_id)) == ("get_weather", {"city": "Oslo"}, 36)
    assert (response.usage.input_tokens, response.usage.output_tokens) == (12, 3)
    assert response.stop_reason == vantor.StopReason.EndTurn

    (sent,) = mock.requests
    assert (sent.method, sent.host, sent.port, sent.path, sent.query) == (
        "POST", google.GEMINI_HOST, 443, "/v1beta/models/gemini-pro:generateContent", "")
    assert sent.connection.tls
    assert sent.headers.getall("x-goog-api-key") == [KEY]
    assert sent.headers.getall("content-type") == ["application/json"]
    assert sent.body == (
        b'{"contents":[{"role":"user","parts":[{"text":"Hi"}]}],'
        b'"generationConfig":{"temperature":0.7,"maxOutputTokens":64},'
        b'"systemInstruction":{"parts":[{"text":"Be brief"}]}}')


def test_the_model_is_one_path_segment(mock):
    on_gemini(mock, "tunedModels%2Fmy-model%3Fkey%3Dx", google.response("ok"))
    assert gemini_client().complete(ask("google/tunedModels/my-model?key=x")).text_content() == "ok"
    (sent,) = mock.requests
    assert (sent.path, sent.query) == ("/v1beta/models/tunedModels%2Fmy-model%3Fkey%3Dx:generateContent", "")


def test_a_tool_result_answers_its_function_by_name(mock):
    on_gemini(mock, "gemini-pro", google.response("Sunny"))
    call = vantor.ContentBlock.tool_use("call-1", "get_weather", {"city": "Oslo"})
    result = vantor.ContentBlock.tool_result("call-1", "18 degrees")
    request = vantor.CompletionRequest("google/gemini-pro", [
        vantor.Message.user("Weather?"), vantor.Message.assistant_with_content([call]),
        vantor.Message.tool_results([result])])
    gemini_client().complete(request)
    (sent,) = mock.requests
    assert sent.json()["contents"][2] == {"role": "user", "parts": [{"functionResponse": {
        "name": "get_weather", "response": {"is_error": False, "result": "18 degrees"}}}]}


ELEMENTS = [
    {"candidates": [{"content": {"role": "model", "parts": [google.text_part("Let me see", thought=True)]}}]},
    google.text_element("Hel"),
    {"candidates": [{"content": {"role": "model", "parts": [
        google.text_part("lo \u00e9t\u00e9"), google.function_call_part("get_weather", {"city": "Oslo"})]},
        "finishReason": "STOP"}], "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4}},
]


def test_streaming_one_byte_per_write(mock):
    on_gemini(mock, "gemini-pro", google.stream(ELEMENTS, bytewise=True), stream=True)
    chunks = list(gemini_client().complete_stream(ask()))

    types = vantor.StreamEventType
    assert [chunk.event_type for chunk in chunks] == [
        types.MessageStart, types.ContentBlockDelta, types.ContentBlockDelta, types.ContentBlockDelta,
        types.ContentBlockDelta, types.MessageDelta, types.MessageDelta, types.MessageStop]
    assert chunks[1].delta.thinking == "Let me see"
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    tool = chunks[4].delta.as_tool_use_delta()
    assert (tool["name"], json.loads(tool["input_json_delta"]), len(tool["id"])) == ("get_weather", {"city": "Oslo"}, 36)
    assert chunks[4].index == 1
    assert chunks[5].stop_reason == vantor.StopReason.EndTurn
    assert (chunks[6].usage.input_tokens, chunks[6].usage.output_tokens) == (9, 4)
    (sent,) = mock.requests
    assert (sent.path, sent.query) == ("/v1beta/models/gemini-pro:streamGenerateContent", "alt=sse")
    assert sent.headers.getall("x-goog-api-key") == [KEY]


def test_server_sent_events_one_byte_per_write(mock):
    elements = [
        {"candidates": [{"content": {"role": "model", "parts": [google.text_part("Let me see", thought=True)]}}],
         "usageMetadata": {"promptTokenCount": 9, "thoughtsTokenCount": 20}},
        {"candidates": [{"content": {"role": "model", "parts": [
            google.function_call_part("get_weather", {"city": "Oslo"}, signature="c2lnLWNhbGw=")]},
            "finishReason": "STOP"}],
         "usageMetadata": {"promptTokenCount": 9, "candidatesTokenCount": 4, "thoughtsTokenCount": 61}},
    ]
    on_gemini(mock, "gemini-pro", google.sse_stream(elements, bytewise=True), stream=True)
    chunks = list(gemini_client().complete_stream(ask()))

    types = vantor.StreamEventType
    assert [chunk.event_type for chunk in chunks] == [
        types.MessageStart, types.ContentBlockDelta, types.ContentBlockDelta, types.MessageDelta, types.MessageDelta,
        types.MessageStop]
    assert chunks[1].delta.thinking == "Let me see"
    assert chunks[2].delta.signature == "c2lnLWNhbGw="
    assert chunks[3].stop_reason == vantor.StopReason.EndTurn
    usages = [chunk.usage for chunk in chunks if chunk.usage is not None]
    assert [(usage.input_tokens, usage.output_tokens) for usage in usages] == [(9, 65)]  # the final running total


@pytest.mark.parametrize(
    "reply, message",
    [
        (google.stream(ELEMENTS[:2], end=False), "closing ']'"),
        (google.stream(ELEMENTS, length=len(google.stream_body(ELEMENTS)) - 40), "inside an element"),
        (google.stream(ELEMENTS[:2], end=False, abort_after=True), ""),
        (google.stream([*ELEMENTS[:2], google.error_body(503, "The model is overloaded.")]), "overloaded"),
    ],
    ids=["no closing bracket", "cut mid-element", "connection lost", "error element"],
)
def test_a_stream_that_does_not_finish_raises(mock, reply, message):
    on_gemini(mock, "gemini-pro", reply, stream=True)
    received = []
    with pytest.raises(Exception) as raised:
        for chunk in gemini_client().complete_stream(ask()):
            received.append(chunk.event_type)
    assert received[:2] == [vantor.StreamEventType.MessageStart, vantor.StreamEventType.ContentBlockDelta]
    assert vantor.StreamEventType.MessageStop not in received
    assert message in str(raised.value)


@pytest.mark.parametrize(
    "reply, exception, attributes",
    [
        (google.error(404, "models/nope is not found for API version v1beta"), vantor.ModelNotFoundError, {}),
        (google.error(400, "API key not valid. Please pass a valid API key.", details=[
            {"@type": "type.googleapis.com/google.rpc.ErrorInfo", "reason": "API_KEY_INVALID"}]),
         vantor.AuthenticationError, {}),
        (google.error(400, "Invalid JSON payload"), vantor.InvalidRequestError, {}),
        (google.error(429, "Quota exceeded", headers={"Retry-After": "4"}), vantor.RateLimitError,
         {"retry_after_seconds": 4.0}),
        (google.error(429, "Quota exceeded", details=[
            {"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "12s"}]), vantor.RateLimitError,
         {"retry_after_seconds": 12.0}),
        (google.error(500, "Internal error", http_status=503), vantor.ServerError, {"status": 503}),
        (Reply(status=502, body=b"<html>Bad Gateway</html>", headers={"Content-Type": "text/html"}),
         vantor.ServerError, {"status": 502}),
        (Reply(status=200, body=b'{"candidates":"none"}', headers={"Content-Type": "application/json"}),
         vantor.VantorError, {}),
    ],
    ids=["not found", "bad key", "invalid", "retry-after", "retry info", "server", "html", "unreadable success"],
)
def test_error_replies_raise_the_exception_of_their_kind(mock, reply, exception, attributes):
    on_gemini(mock, "gemini-pro", reply)
    with pytest.raises(exception) as raised:
        gemini_client(retry_config=FAST_RETRY if exception is vantor.VantorError else False).complete(ask())
    for name, value in attributes.items():
        assert getattr(raised.value, name) == value
    assert KEY not in str(raised.value) and KEY not in repr(raised.value)
    assert len(mock.requests) == 1  # an unreadable success is never sent again


def test_a_refused_stream_raises_before_iteration(mock):
    on_gemini(mock, "gemini-pro", google.error(429, "Quota exceeded", streamed=True), stream=True)
    with pytest.raises(vantor.RateLimitError):
        gemini_client().complete_stream(ask())


def test_without_a_key_nothing_is_sent(mock, monkeypatch):
    monkeypatch.delenv("GOOGLE_API_KEY", raising=False)
    monkeypatch.delenv("GEMINI_API_KEY", raising=False)
    client = vantor.ClientBuilder().with_google_from_env().build()
    with pytest.raises(vantor.ConfigurationError, match="^google: API key is required; set GOOGLE_API_KEY or GEMINI_API_KEY$"):
        client.complete(ask())
    assert not mock.requests


def test_the_gemini_alias_and_the_environment(mock, monkeypatch):
    on_gemini(mock, "gemini-1.5-flash", google.response("one"), google.response("two"))
    monkeypatch.setenv("GOOGLE_API_KEY", "env-key")
    assert vantor.VantorClient({"GEMINI": {"api_key": KEY}}).complete(ask("google/gemini-1.5-flash")).text_content() == "one"
    from_env = vantor.VantorClient.from_env(retry_config=False)
    assert from_env.complete(ask("google/gemini-1.5-flash")).text_content() == "two"
    assert [sent.headers["x-goog-api-key"] for sent in mock.requests] == [KEY, "env-key"]


@pytest.mark.parametrize(
    "environment, sent_key",
    [
        ({"GEMINI_API_KEY": "gemini-key"}, "gemini-key"),
        ({"GOOGLE_API_KEY": "google-key", "GEMINI_API_KEY": "gemini-key"}, "google-key"),
    ],
)
def test_the_key_variables_in_their_order(mock, monkeypatch, environment, sent_key):
    on_gemini(mock, "gemini-1.5-flash", google.response("one"), google.response("two"))
    for name in ("GOOGLE_API_KEY", "GEMINI_API_KEY"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    vantor.VantorClient.from_env(retry_config=False).complete(ask("google/gemini-1.5-flash"))
    vantor.ClientBuilder().with_google_from_env().build().complete(ask("google/gemini-1.5-flash"))
    assert [sent.headers["x-goog-api-key"] for sent in mock.requests] == [sent_key, sent_key]


# ---- Vertex AI


@pytest.fixture
def account(tmp_path, monkeypatch):
    made = google.ServiceAccount.create(tmp_path)
    monkeypatch.setenv("GOOGLE_APPLICATION_CREDENTIALS", str(made.path))
    return made


@pytest.fixture
def tokens(mock, account):
    endpoint = google.TokenEndpoint(account)
    mock.on("POST", google.TOKEN_PATH, endpoint.handler, host=google.TOKEN_HOST)
    return endpoint


def vertex_client(location=LOCATION, **kwargs):
    return vantor.VantorClient({"vertex": {"project": PROJECT, "location": location}},
                               **{"retry_config": False, **kwargs})


def on_vertex(mock, *replies, model="gemini-1.5-pro", location=LOCATION, stream=False):
    return mock.on("POST", google.vertex_path(PROJECT, location, model, stream=stream), *replies,
                   host=google.vertex_host(location))


def vertex_ask(model="gemini-1.5-pro") -> vantor.CompletionRequest:
    return ask(f"vertex/{model}")


def generate_requests(mock):
    return [sent for sent in mock.requests if sent.host != google.TOKEN_HOST]


def document_request(prefix: str, model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(f"{prefix}/{model}", [vantor.Message.user_with_content(
        [vantor.ContentBlock.pdf("JVBERi0x"), vantor.ContentBlock.text("Summarise")])]).without_thinking()


DOCUMENT_BODY = (b'{"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"application/pdf","data":"JVBERi0x"}},'
                 b'{"text":"Summarise"}]}],"generationConfig":{"thinkingConfig":{"thinkingBudget":0}}}')


def test_gemini_reads_a_document_and_thinks_not_when_told(mock):
    on_gemini(mock, "gemini-2.5-flash", google.response("A summary"))
    assert gemini_client().complete(document_request("google", "gemini-2.5-flash")).text_content() == "A summary"
    assert mock.requests[0].body == DOCUMENT_BODY


def test_vertex_reads_a_document_and_thinks_not_when_told(mock, tokens):
    on_vertex(mock, google.response("A summary"), model="gemini-2.5-flash")
    assert vertex_client().complete(document_request("vertex", "gemini-2.5-flash")).text_content() == "A summary"
    assert generate_requests(mock)[0].body == DOCUMENT_BODY


# A 3.x Flash model thinks unless told; the least level it takes tells it, and a model that cannot
# stop is sent nothing.
@pytest.mark.parametrize("provider, model, thinking_config", [
    ("google", "gemini-3.6-flash", b'{"thinkingConfig":{"thinkingLevel":"MINIMAL"}}'),
    ("vertex", "gemini-3.5-flash-lite", b'{"thinkingConfig":{"thinkingLevel":"MINIMAL"}}'),
    ("google", "gemini-3.8-flash", b"{}"),
    ("vertex", "gemini-3.1-pro-preview", b"{}"),
])
def test_a_flash_model_is_told_not_to_think(mock, tokens, provider, model, thinking_config):
    if provider == "google":
        on_gemini(mock, model, google.response("Quick"))
        client = gemini_client()
    else:
        on_vertex(mock, google.response("Quick"), model=model)
        client = vertex_client()
    assert client.complete(ask(f"{provider}/{model}").without_thinking()).text_content() == "Quick"
    assert generate_requests(mock)[0].body == (b'{"contents":[{"role":"user","parts":[{"text":"Hi"}]}],'
                                               b'"generationConfig":' + thinking_config + b"}")


# Each model is told how much to think in the one form it takes: an effort is a budget within the
# range of a 2.5 model, a budget the least level that holds it on a 3.x model, and a level the
# model lacks the nearest it takes.
@pytest.mark.parametrize("provider, model, thinking, thinking_config", [
    ("google", "gemini-2.5-flash", vantor.ThinkingEffort.Medium, b'{"thinkingBudget":8192,"includeThoughts":true}'),
    ("vertex", "gemini-2.5-pro", vantor.ThinkingEffort.Max, b'{"thinkingBudget":32768,"includeThoughts":true}'),
    ("google", "gemini-2.5-flash-lite", vantor.ThinkingEffort.Max, b'{"thinkingBudget":24576,"includeThoughts":true}'),
    ("google", "gemini-3-pro-preview", vantor.ThinkingEffort.Medium, b'{"thinkingLevel":"HIGH","includeThoughts":true}'),
    ("vertex", "gemini-3.1-pro-preview", vantor.ThinkingEffort.Medium,
     b'{"thinkingLevel":"MEDIUM","includeThoughts":true}'),
    ("vertex", "gemini-3.8-flash", 2048, b'{"thinkingLevel":"MEDIUM","includeThoughts":true}'),
    ("google", "gemini-3-flash-preview", 1024, b'{"thinkingLevel":"LOW","includeThoughts":true}'),
])
def test_each_model_is_told_how_much_to_think_as_it_takes(mock, tokens, provider, model, thinking, thinking_config):
    if provider == "google":
        on_gemini(mock, model, google.taking_thinking(mock, model, google.response("Thought")))
        client = gemini_client()
    else:
        on_vertex(mock, google.taking_thinking(mock, model, google.response("Thought")), model=model)
        client = vertex_client()
    request = ask(f"{provider}/{model}")
    request = request.with_thinking(thinking) if isinstance(thinking, int) else request.with_thinking_effort(thinking)
    assert client.complete(request).text_content() == "Thought"
    assert generate_requests(mock)[0].body == (b'{"contents":[{"role":"user","parts":[{"text":"Hi"}]}],'
                                               b'"generationConfig":{"thinkingConfig":' + thinking_config + b"}}")


# A thinking setting the model refuses is corrected once: the call is sent again without it, and
# the next call to the model goes out corrected at once.
@pytest.mark.parametrize("provider, model, thinking, refused, message, corrected", [
    ("google", "gemini-3.5-flash", None, {"thinkingLevel": "MINIMAL"},
     "Thinking level MINIMAL is not supported for this model.", None),
    ("google", "gemini-2.5-flash", None, {"thinkingBudget": 0},
     "Budget 0 is invalid. This model only works in thinking mode.", None),
    ("vertex", "gemini-3.1-pro-preview", vantor.ThinkingEffort.Medium, {"thinkingLevel": "MEDIUM"},
     "Unable to submit request because thinking_level MEDIUM is not supported by this model. Learn more: "
     "https://cloud.google.com/vertex-ai/generative-ai/docs/thinking", b'{"thinkingLevel":"HIGH","includeThoughts":true}'),
    ("vertex", "gemini-flash-latest", vantor.ThinkingEffort.Medium, {"thinkingLevel": "MEDIUM"},
     "Thinking level is not supported for this model.", b'{"thinkingBudget":8192,"includeThoughts":true}'),
])
def test_a_refused_thinking_setting_is_corrected_once_and_kept(mock, tokens, provider, model, thinking, refused,
                                                               message, corrected):
    handler = google.refusing_thinking(mock, refused, message, google.response("Thought"))
    if provider == "google":
        on_gemini(mock, model, handler)
        client = gemini_client()
    else:
        on_vertex(mock, handler, model=model)
        client = vertex_client()
    request = ask(f"{provider}/{model}")
    request = request.without_thinking() if thinking is None else request.with_thinking_effort(thinking)
    assert client.complete(request).text_content() == "Thought"
    assert client.complete(request).text_content() == "Thought"

    refused_body, *corrected_bodies = [json.loads(sent.body) for sent in generate_requests(mock)]
    assert refused_body["generationConfig"]["thinkingConfig"].items() >= refused.items()
    expected = json.loads(corrected) if corrected else None
    assert [body["generationConfig"].get("thinkingConfig") for body in corrected_bodies] == [expected, expected]


def test_a_refused_thinking_setting_of_a_stream_is_corrected_once_and_kept(mock):
    model = "gemini-3.5-flash"
    on_gemini(mock, model, google.refusing_thinking(mock, {"thinkingLevel": "MINIMAL"},
                                                    "Thinking level MINIMAL is not supported for this model.",
                                                    google.stream(ELEMENTS), streamed=True), stream=True)
    client = gemini_client()
    for _ in range(2):
        chunks = list(client.complete_stream(ask(f"google/{model}").without_thinking()))
        assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    configs = [json.loads(sent.body)["generationConfig"].get("thinkingConfig") for sent in mock.requests]
    assert configs == [{"thinkingLevel": "MINIMAL"}, None, None]


def test_vertex_signs_in_with_the_service_account_and_completes(mock, tokens):
    on_vertex(mock, google.response("Hello from Vertex", usage=(4, 2)))
    response = vertex_client().complete(vertex_ask().with_thinking(2048))
    assert response.text_content() == "Hello from Vertex"
    assert response.model == "vertex"

    token_request, sent = mock.requests
    assert (token_request.host, token_request.path) == (google.TOKEN_HOST, google.TOKEN_PATH)
    assert tokens.issued == ["token-1"]
    assert tokens.claims[0]["scope"] == google.CLOUD_PLATFORM_SCOPE
    assert (sent.host, sent.path, sent.query) == (
        "europe-west4-aiplatform.googleapis.com",
        "/v1/projects/p1-project/locations/europe-west4/publishers/google/models/gemini-1.5-pro:generateContent", "")
    assert sent.headers.getall("authorization") == ["Bearer token-1"]
    assert sent.body == (b'{"contents":[{"role":"user","parts":[{"text":"Hi"}]}],'
                         b'"generationConfig":{"thinkingConfig":{"thinkingBudget":2048,"includeThoughts":true}}}')


def test_a_vertex_tool_loop_sends_the_signatures_back(mock, tokens):
    on_vertex(mock, google.response(parts=FIRST_TURN, usage=(12, 10), thoughts=61),
              google.requiring_signatures(mock, google.response("It is 4 C in Oslo.")),
              model="gemini-3-pro-preview")
    first, second = run_tool_loop(mock, vertex_client(), "vertex/gemini-3-pro-preview")
    assert second.body == SECOND_BODY
    assert second.headers.getall("authorization") == ["Bearer token-1"]


def test_the_global_location_has_no_regional_prefix(mock, tokens):
    on_vertex(mock, google.response("global"), location="global", model="gemini-2.0-flash")
    assert vertex_client("global").complete(vertex_ask("gemini-2.0-flash")).text_content() == "global"
    assert generate_requests(mock)[0].host == "aiplatform.googleapis.com"


async def test_one_token_request_serves_many_concurrent_calls(mock, account):
    endpoint = google.TokenEndpoint(account, delay=0.2)
    mock.on("POST", google.TOKEN_PATH, endpoint.handler, host=google.TOKEN_HOST)
    on_vertex(mock, google.response("ok"))
    client = vantor.AsyncVantorClient(providers={"vertex": {"project": PROJECT, "location": LOCATION}},
                                      retry_config=False)
    responses = await asyncio.gather(*[client.complete(vertex_ask()) for _ in range(20)])
    assert [response.text_content() for response in responses] == ["ok"] * 20
    assert endpoint.issued == ["token-1"]
    assert {sent.headers["authorization"] for sent in generate_requests(mock)} == {"Bearer token-1"}


def test_retries_reuse_the_token(mock, tokens):
    on_vertex(mock, google.error(503, "Unavailable"), google.error(429, "Quota exceeded"), google.response("third time"))
    client = vertex_client(retry_config=FAST_RETRY)
    assert client.complete(vertex_ask()).text_content() == "third time"
    assert client.complete(vertex_ask()).text_content() == "third time"
    assert len(generate_requests(mock)) == 4
    assert tokens.issued == ["token-1"]


def test_vertex_streams_one_byte_per_write(mock, tokens):
    on_vertex(mock, google.stream(ELEMENTS, bytewise=True), stream=True)
    chunks = list(vertex_client().complete_stream(vertex_ask()))
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    assert chunks[-1].event_type == vantor.StreamEventType.MessageStop
    assert [chunk.delta.as_tool_use_delta()["name"] for chunk in chunks
            if chunk.delta is not None and chunk.delta.is_tool_use] == ["get_weather"]
    assert generate_requests(mock)[0].path.endswith(":streamGenerateContent")


def test_refused_credentials_fail_before_anything_is_generated(mock, account):
    refusal = Reply(status=400, body=b'{"error":"invalid_grant","error_description":"Invalid JWT Signature."}',
                    headers={"Content-Type": "application/json"})
    mock.on("POST", google.TOKEN_PATH, refusal, host=google.TOKEN_HOST)
    with pytest.raises(vantor.AuthenticationError) as raised:
        vertex_client().complete(vertex_ask())
    assert "Failed to get GCP access token" in str(raised.value)
    assert "invalid_grant: Invalid JWT Signature." in str(raised.value)
    assert generate_requests(mock) == []


def test_a_permission_error_says_what_to_check(mock, tokens):
    on_vertex(mock, google.error(403, "Permission 'aiplatform.endpoints.predict' denied"))
    with pytest.raises(vantor.AuthenticationError) as raised:
        vertex_client().complete(vertex_ask())
    assert "roles/aiplatform.user" in str(raised.value)


def test_a_refused_token_is_dropped_and_the_call_sent_again_with_a_new_one(mock, tokens):
    on_vertex(mock, google.error(401, "Request had invalid authentication credentials."), google.response("renewed"),
              google.response("kept"))
    client = vertex_client()
    assert client.complete(vertex_ask()).text_content() == "renewed"
    assert client.complete(vertex_ask()).text_content() == "kept"
    assert tokens.issued == ["token-1", "token-2"]
    assert [sent.headers["authorization"] for sent in generate_requests(mock)] == [
        "Bearer token-1", "Bearer token-2", "Bearer token-2"]


def test_a_location_that_would_change_the_host_is_refused(mock, tokens):
    # The entry cannot be made, so the client is refused (never built without it).
    with pytest.raises(ValueError, match="^Provider configuration error: .*location"):
        vantor.VantorClient({"vertex": {"project": PROJECT, "location": "evil.example/x"}, "google": {"api_key": KEY}})
    assert not mock.requests


def test_vertex_from_the_environment_with_an_authorized_user(mock, tmp_path, monkeypatch):
    gcloud = tmp_path / "gcloud"
    gcloud.mkdir()
    (gcloud / "application_default_credentials.json").write_text(json.dumps({
        "type": "authorized_user", "client_id": "id.apps.googleusercontent.com", "client_secret": "secret",
        "refresh_token": "1//refresh"}))
    monkeypatch.setenv("CLOUDSDK_CONFIG", str(gcloud))
    monkeypatch.setenv("VERTEX_PROJECT", PROJECT)
    monkeypatch.setenv("VERTEX_LOCATION", LOCATION)
    endpoint = google.TokenEndpoint(refresh_token="1//refresh")
    mock.on("POST", google.TOKEN_PATH, endpoint.handler, host=google.TOKEN_HOST)
    on_vertex(mock, google.response("from env"))
    assert vantor.VantorClient.from_env(retry_config=False).complete(vertex_ask()).text_content() == "from env"
    assert endpoint.issued == ["token-1"]
    assert generate_requests(mock)[0].headers["authorization"] == "Bearer token-1"


@pytest.mark.parametrize(
    "error, message",
    [({}, "{}"), ({"code": 70000, "message": "Odd failure"}, "Odd failure (code 70000)"),
     ("Backend went away", "Backend went away")],
    ids=["no code or message", "code beyond 16 bits", "error as text"],
)
@pytest.mark.parametrize("events", [False, True], ids=["array", "events"])
def test_an_error_element_of_any_shape_ends_the_stream_with_an_error(mock, error, message, events):
    elements = [google.text_element("Hel"), {"error": error}, google.text_element("lo", finish_reason="STOP")]
    on_gemini(mock, "gemini-pro", google.sse_stream(elements) if events else google.stream(elements), stream=True)
    received = []
    with pytest.raises(Exception) as raised:  # an error item is raised by the iterator
        for chunk in gemini_client().complete_stream(ask()):
            received.append(chunk.event_type)
    assert vantor.StreamEventType.MessageStop not in received
    assert message in str(raised.value)


# ---- a tool loop: thought signatures go back on the parts they came with

WEATHER = [vantor.ToolDefinition("get_weather", "Weather of a city", {
    "type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"],
    "additionalProperties": False})]

FIRST_TURN = [google.text_part("I should look it up.", thought=True, signature="c2lnLXRob3VnaHQ="),
              google.function_call_part("get_weather", {"city": "Oslo"}, signature="c2lnLWNhbGw=")]

SECOND_BODY = (
    b'{"contents":[{"role":"user","parts":[{"text":"Weather in Oslo?"}]},'
    b'{"role":"model","parts":[{"text":"I should look it up.","thought":true,"thoughtSignature":"c2lnLXRob3VnaHQ="},'
    b'{"functionCall":{"name":"get_weather","args":{"city":"Oslo"}},"thoughtSignature":"c2lnLWNhbGw="}]},'
    b'{"role":"user","parts":[{"functionResponse":{"name":"get_weather","response":{"is_error":false,"result":"4 C"}}}]}],'
    b'"generationConfig":{"thinkingConfig":{"thinkingLevel":"LOW","includeThoughts":true}},'
    b'"tools":[{"functionDeclarations":[{"name":"get_weather","description":"Weather of a city","parametersJsonSchema":'
    b'{"additionalProperties":false,"properties":{"city":{"type":"string"}},"required":["city"],"type":"object"}}]}]}')


def run_tool_loop(mock, client, model):
    request = vantor.CompletionRequest(model, [vantor.Message.user("Weather in Oslo?")]).with_tools(WEATHER)
    request = request.with_thinking_effort(vantor.ThinkingEffort.Low)
    first = client.complete(request)
    assert [block.signature for block in first.content] == ["c2lnLXRob3VnaHQ=", "c2lnLWNhbGw="]
    call_id, name, arguments = first.content[1].as_tool_use()
    assert (name, arguments) == ("get_weather", {"city": "Oslo"})
    follow_up = vantor.CompletionRequest(model, [
        vantor.Message.user("Weather in Oslo?"), vantor.Message.assistant_with_content(first.content),
        vantor.Message.tool_results([vantor.ContentBlock.tool_result(call_id, "4 C")])]).with_tools(WEATHER)
    follow_up = follow_up.with_thinking_effort(vantor.ThinkingEffort.Low)
    second = client.complete(follow_up)
    assert second.text_content() == "It is 4 C in Oslo."
    return [sent for sent in mock.requests if sent.host != google.TOKEN_HOST]


def test_a_gemini_tool_loop_sends_the_signatures_back(mock):
    on_gemini(mock, "gemini-3-pro-preview", google.response(parts=FIRST_TURN, usage=(12, 10), thoughts=61),
              google.requiring_signatures(mock, google.response("It is 4 C in Oslo.")))
    first, second = run_tool_loop(mock, gemini_client(), "google/gemini-3-pro-preview")
    assert second.body == SECOND_BODY
    assert first.body.startswith(b'{"contents":[{"role":"user","parts":[{"text":"Weather in Oslo?"}]}],')


def test_a_call_made_elsewhere_gets_the_services_placeholder(mock):
    on_gemini(mock, "gemini-3-pro-preview", google.requiring_signatures(mock, google.response("Done")))
    call = vantor.ContentBlock.tool_use("toolu_1", "get_weather", {"city": "Oslo"})
    request = vantor.CompletionRequest("google/gemini-3-pro-preview", [
        vantor.Message.user("Weather?"), vantor.Message.assistant_with_content([call]),
        vantor.Message.tool_results([vantor.ContentBlock.tool_result("toolu_1", "4 C")])])
    assert gemini_client().complete(request).text_content() == "Done"
    (sent,) = mock.requests
    assert sent.json()["contents"][1]["parts"][0]["thoughtSignature"] == "skip_thought_signature_validator"
