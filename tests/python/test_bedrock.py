"""The Bedrock provider end to end: the module against a bedrock-runtime mock over TLS that checks
every request's SigV4 signature with botocore before it answers, asserting what goes over the
wire and what comes back."""

from __future__ import annotations

import json

import pytest

import vantor
from mock import bedrock

CLAUDE = "anthropic.claude-3-haiku-20240307-v1:0"
QWEN = "qwen.qwen2-5-72b-instruct-v1:0"
CREDS = bedrock.Credentials("AKIDBEDROCKTEST", "bedrock/test+secret")


@pytest.fixture
def client(monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", CREDS.access_key)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", CREDS.secret_key)
    return vantor.VantorClient(providers={"bedrock": {"region": "us-east-1"}}, retry_config=False)


def ask(model: str = CLAUDE) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(f"bedrock/{model}", [vantor.Message.user("Hi")])


def on(mock, model, action, reply, creds=CREDS, region="us-east-1"):
    return mock.on("POST", bedrock.path(model, action), bedrock.signed(mock, reply, creds, region),
                   host=bedrock.host(region))


def test_converse_is_signed_and_read(mock, client):
    on(mock, CLAUDE, "converse", bedrock.converse("Hello!", usage=(12, 5)))
    response = client.complete(ask().with_system("Be brief").with_temperature(0.7).with_max_tokens(50))

    assert response.text_content() == "Hello!"
    assert response.id.startswith("bedrock-") and len(response.id) == 44
    assert response.model == CLAUDE
    assert response.stop_reason == vantor.StopReason.EndTurn
    assert (response.usage.input_tokens, response.usage.output_tokens) == (12, 5)

    (sent,) = mock.requests
    assert (sent.host, sent.port, sent.path) == ("bedrock-runtime.us-east-1.amazonaws.com", 443,
                                                 "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse")
    assert sent.connection.tls
    assert bedrock.signature_problem(sent, CREDS) is None
    assert "X-Amz-Security-Token" not in sent.headers
    assert sent.body == (b'{"messages":[{"role":"user","content":[{"text":"Hi"}]}],"system":[{"text":"Be brief"}],'
                         b'"inferenceConfig":{"maxTokens":50,"temperature":0.7}}')


def test_tool_calls_round_trip(mock, client):
    content = [{"text": "Checking"}, {"toolUse": {"toolUseId": "tu-1", "name": "get_weather", "input": {"city": "Oslo"}}}]
    on(mock, CLAUDE, "converse", bedrock.converse(content=content, stop_reason="tool_use"))
    tools = [vantor.ToolDefinition("get_weather", "Weather of a city", {"type": "object"})]
    response = client.complete(ask().with_tools(tools))
    assert [block.as_tool_use() for block in response.content if block.is_tool_use] == [
        ("tu-1", "get_weather", {"city": "Oslo"})]
    assert response.stop_reason == vantor.StopReason.ToolUse
    assert mock.requests[0].json()["toolConfig"] == {"tools": [{"toolSpec": {
        "name": "get_weather", "description": "Weather of a city", "inputSchema": {"json": {"type": "object"}}}}]}


@pytest.mark.parametrize("one_byte_writes", [False, True], ids=["whole", "one byte per write"])
def test_converse_stream(mock, client, one_byte_writes):
    on(mock, CLAUDE, "converse-stream",
       bedrock.converse_stream(*bedrock.text_events("Hel", "lo \u00e9t\u00e9"), one_byte_writes=one_byte_writes))
    chunks = list(client.complete_stream(ask()))

    assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    assert [chunk.event_type for chunk in chunks] == [
        vantor.StreamEventType.MessageStart, vantor.StreamEventType.ContentBlockDelta,
        vantor.StreamEventType.ContentBlockDelta, vantor.StreamEventType.ContentBlockStop,
        vantor.StreamEventType.MessageStop, vantor.StreamEventType.MessageDelta]
    assert chunks[4].stop_reason == vantor.StopReason.EndTurn
    assert (chunks[5].usage.input_tokens, chunks[5].usage.output_tokens) == (12, 5)
    (sent,) = mock.requests
    assert sent.path == "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse-stream"
    assert bedrock.signature_problem(sent, CREDS) is None


def test_a_streamed_tool_call_carries_its_id_and_name(mock, client):
    on(mock, CLAUDE, "converse-stream",
       bedrock.converse_stream(*bedrock.tool_use_events("tu-9", "get_weather", '{"city":', '"Oslo"}')))
    chunks = list(client.complete_stream(ask()))
    pieces = [chunk.delta.as_tool_use_delta() for chunk in chunks if chunk.delta is not None]
    assert pieces[0] == {"id": "tu-9", "name": "get_weather"}
    assert "".join(piece["input_json_delta"] for piece in pieces[1:]) == '{"city":"Oslo"}'
    assert chunks[-1].stop_reason == vantor.StopReason.ToolUse


def test_invoke_model_carries_the_qwen_form(mock, client):
    on(mock, QWEN, "invoke", bedrock.qwen_reply("Hi from Qwen", finish_reason="length", usage=(7, 3)))
    response = client.complete(ask(QWEN).with_system("S"))
    assert response.text_content() == "Hi from Qwen"
    assert response.id == "chatcmpl-qwen"
    assert response.stop_reason == vantor.StopReason.MaxTokens
    assert (response.usage.input_tokens, response.usage.output_tokens) == (7, 3)
    (sent,) = mock.requests
    assert sent.path == "/model/qwen.qwen2-5-72b-instruct-v1%3A0/invoke"
    assert sent.headers["Accept"] == "application/json"
    assert sent.body == (b'{"messages":[{"role":"system","content":"S"},{"role":"user","content":"Hi"}],'
                         b'"max_tokens":4096}')


@pytest.mark.parametrize("one_byte_writes", [False, True], ids=["whole", "one byte per write"])
def test_invoke_model_stream(mock, client, one_byte_writes):
    on(mock, QWEN, "invoke-with-response-stream",
       bedrock.stream(bedrock.qwen_events("Hel", "lo"), one_byte_writes=one_byte_writes))
    chunks = list(client.complete_stream(ask(QWEN)))
    assert [chunk.event_type for chunk in chunks] == [
        vantor.StreamEventType.MessageStart, vantor.StreamEventType.ContentBlockDelta,
        vantor.StreamEventType.ContentBlockDelta, vantor.StreamEventType.MessageDelta]
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello"
    assert chunks[-1].stop_reason == vantor.StopReason.EndTurn
    (sent,) = mock.requests
    assert sent.headers["X-Amzn-Bedrock-Accept"] == "application/json"
    assert bedrock.signature_problem(sent, CREDS) is None


@pytest.mark.parametrize(
    "status, error_type, exception, attributes",
    [
        (429, "ThrottlingException", vantor.RateLimitError, {"retry_after_seconds": 3.0}),
        (403, "AccessDeniedException", vantor.AuthenticationError, {}),
        (403, "UnrecognizedClientException", vantor.AuthenticationError, {}),
        (403, "ExpiredTokenException", vantor.AuthenticationError, {}),
        (400, "ValidationException", vantor.InvalidRequestError, {}),
        (404, "ResourceNotFoundException", vantor.ModelNotFoundError, {}),
        (503, "ServiceUnavailableException", vantor.ServerError, {"status": 503}),
        (500, "InternalServerException", vantor.ServerError, {"status": 500}),
        (429, "ModelNotReadyException", vantor.ServerError, {"status": 503}),
    ],
)
@pytest.mark.parametrize("streamed", [False, True], ids=["converse", "converse-stream"])
def test_service_errors_keep_their_type_and_message(mock, client, status, error_type, exception, attributes, streamed):
    action = "converse-stream" if streamed else "converse"
    on(mock, CLAUDE, action, bedrock.error(status, error_type, "the service's own words", headers={"Retry-After": "3"}))
    with pytest.raises(exception) as raised:
        client.complete_stream(ask()) if streamed else client.complete(ask())
    assert error_type in str(raised.value) and "the service's own words" in str(raised.value)
    for name, value in attributes.items():
        assert getattr(raised.value, name) == value
    assert CREDS.secret_key not in str(raised.value)


def test_an_exception_inside_a_stream_ends_it_with_its_error(mock, client):
    events = bedrock.text_events("partial")[:2] + [bedrock.exception("throttlingException", "Too many tokens")]
    on(mock, CLAUDE, "converse-stream", bedrock.converse_stream(*events))
    stream = client.complete_stream(ask())
    assert next(stream).event_type == vantor.StreamEventType.MessageStart
    assert next(stream).text == "partial"
    # Items of a stream already returned raise as the error's class.
    with pytest.raises(vantor.RateLimitError) as raised:
        next(stream)
    assert str(raised.value) == "Stream error: throttlingException: Too many tokens"


def test_a_stream_cut_before_message_stop_is_an_error(mock, client):
    on(mock, CLAUDE, "converse-stream", bedrock.converse_stream(*bedrock.text_events("partial")[:2]))
    with pytest.raises(RuntimeError, match="The stream ended before the messageStop event"):
        list(client.complete_stream(ask()))


def test_profile_credentials_with_a_session_token(mock, monkeypatch, tmp_path):
    creds = bedrock.Credentials("ASIAPROFILE", "profile-secret", "profile-session-token")
    config = tmp_path / "config"
    config.write_text("[profile work]\nregion = eu-west-1\n")
    credentials = tmp_path / "credentials"
    credentials.write_text(f"[work]\naws_access_key_id = {creds.access_key}\naws_secret_access_key = {creds.secret_key}\n"
                           f"aws_session_token = {creds.token}\n")
    monkeypatch.setenv("AWS_CONFIG_FILE", str(config))
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(credentials))
    monkeypatch.setenv("AWS_PROFILE", "work")
    monkeypatch.setenv("AWS_REGION", "eu-west-1")
    on(mock, CLAUDE, "converse", bedrock.converse("from the profile"), creds, "eu-west-1")

    client = vantor.VantorClient.from_env(retry_config=False)
    assert "bedrock" in client.providers()
    assert client.complete(ask()).text_content() == "from the profile"
    (sent,) = mock.requests
    assert sent.headers["X-Amz-Security-Token"] == creds.token
    assert bedrock.signature_problem(sent, creds, "eu-west-1") is None


def test_without_credentials_nothing_is_sent(mock):
    client = vantor.VantorClient(providers={"bedrock": {}}, retry_config=False)
    with pytest.raises(vantor.AuthenticationError) as raised:
        client.complete(ask())
    assert "No AWS credentials found" in str(raised.value) and "AWS_ACCESS_KEY_ID" in str(raised.value)
    assert mock.requests == []


def test_refused_before_sending(mock, client):
    with pytest.raises(vantor.NotSupportedError):
        client.complete(ask("amazon.titan-embed-text-v2:0"))
    with pytest.raises(vantor.InvalidRequestError, match="image by URL"):
        client.complete(vantor.CompletionRequest(f"bedrock/{CLAUDE}", [vantor.Message.user_with_content(
            [vantor.ContentBlock.image_url("https://example.com/cat.png")])]))
    with pytest.raises(vantor.InvalidRequestError, match="text only"):
        client.complete_stream(vantor.CompletionRequest(f"bedrock/{QWEN}", [vantor.Message.user_with_content(
            [vantor.ContentBlock.image("image/png", "AAAA")])]))
    assert mock.requests == []


def test_a_bad_signature_is_refused_by_the_mock(mock, client):
    # The check itself: the same request signed with another secret does not pass.
    on(mock, CLAUDE, "converse", bedrock.converse("never"), bedrock.Credentials(CREDS.access_key, "another-secret"))
    with pytest.raises(vantor.AuthenticationError, match="signature mismatch"):
        client.complete(ask())


def test_undecodable_success_is_a_json_error(mock, client):
    on(mock, CLAUDE, "converse", bedrock.Reply(body=b'{"output":', headers=[("Content-Type", "application/json")]))
    with pytest.raises(vantor.VantorError):
        client.complete(ask())
    assert len(mock.requests) == 1


@pytest.mark.parametrize("region", ["us-east-1.attacker.example", "x/y", ""])
def test_a_region_that_is_no_dns_label_never_forms_a_host(mock, client, region):
    client = vantor.VantorClient(providers={"bedrock": {"region": region}}, retry_config=False)
    with pytest.raises(vantor.ConfigurationError, match="region"):
        client.complete(ask())
    assert mock.requests == []


# ---- a tool loop with reasoning, and what the service's validation refuses

REASONING = [{"reasoningContent": {"reasoningText": {"text": "Count the words first.", "signature": "RXFJS0NrWUlC"}}}]


def test_a_reasoning_tool_loop_sends_the_signed_reasoning_back(mock, client):
    first_reply = bedrock.converse(content=[*REASONING, {"text": ""},
                                            {"toolUse": {"toolUseId": "tu-1", "name": "count", "input": {"text": "a b"}}}],
                                   stop_reason="tool_use")
    mock.on("POST", bedrock.path(CLAUDE, "converse"), bedrock.accepting(mock, first_reply, CREDS),
            bedrock.accepting(mock, bedrock.converse("Two words."), CREDS, reasoning=REASONING), host=bedrock.host())
    tools = [vantor.ToolDefinition("count", "", {"type": "object"})]
    request = ask().with_system("").with_tools(tools).with_thinking(1024)
    first = client.complete(request)
    assert [(block.thinking_content, block.signature) for block in first.content if block.is_thinking] == [
        ("Count the words first.", "RXFJS0NrWUlC")]
    follow_up = vantor.CompletionRequest(f"bedrock/{CLAUDE}", [
        vantor.Message.user("Hi"), vantor.Message.assistant_with_content(first.content),
        vantor.Message.tool_results([vantor.ContentBlock.tool_result("tu-1", "")])]).with_system("")
    second = client.complete(follow_up.with_tools(tools).with_thinking(1024))
    assert second.text_content() == "Two words."
    assert mock.requests[1].body == (
        b'{"messages":[{"role":"user","content":[{"text":"Hi"}]},{"role":"assistant","content":['
        b'{"reasoningContent":{"reasoningText":{"text":"Count the words first.","signature":"RXFJS0NrWUlC"}}},'
        b'{"toolUse":{"toolUseId":"tu-1","name":"count","input":{"text":"a b"}}}]},'
        b'{"role":"user","content":[{"toolResult":{"toolUseId":"tu-1","content":[],"status":"success"}}]}],'
        b'"inferenceConfig":{"maxTokens":5120},'
        b'"toolConfig":{"tools":[{"toolSpec":{"name":"count","inputSchema":{"json":{"type":"object"}}}}]},'
        b'"additionalModelRequestFields":{"thinking":{"type":"enabled","budget_tokens":1024}}}')


@pytest.mark.parametrize(
    "model, build, sent",
    [
        ("anthropic.claude-sonnet-4-5-20250929-v1:0", lambda r: r.with_thinking(8000).with_temperature(0.3),
         {"inferenceConfig": {"maxTokens": 12096},
          "additionalModelRequestFields": {"thinking": {"type": "enabled", "budget_tokens": 8000}}}),
        ("us.anthropic.claude-opus-4-6-v1", lambda r: r.with_thinking_effort(vantor.ThinkingEffort.High),
         {"additionalModelRequestFields": {"thinking": {"type": "adaptive"}, "output_config": {"effort": "high"}}}),
        ("anthropic.claude-opus-4-7", lambda r: r.with_thinking(2000).with_temperature(0.3).with_top_p(0.9),
         {"inferenceConfig": {"maxTokens": 6096},
          "additionalModelRequestFields": {"thinking": {"type": "adaptive", "display": "summarized"},
                                           "output_config": {"effort": "low"}}}),
        ("us.anthropic.claude-haiku-5-5", lambda r: r.with_thinking(4000).with_temperature(0.3),
         {"inferenceConfig": {"maxTokens": 8096},
          "additionalModelRequestFields": {"thinking": {"type": "adaptive", "display": "summarized"},
                                           "output_config": {"effort": "medium"}}}),
        ("anthropic.claude-sonnet-5", lambda r: r.without_thinking(),
         {"additionalModelRequestFields": {"thinking": {"type": "disabled"}}}),
        ("global.anthropic.claude-sonnet-5-5", lambda r: r.without_thinking().with_temperature(0.3), {
         "additionalModelRequestFields": {"thinking": {"type": "between_tools"}}}),
        ("anthropic.claude-fable-5-2", lambda r: r.without_thinking(), {}),
        ("anthropic.claude-sonnet-4-5-20250929-v1:0",
         lambda r: r.with_thinking_effort(vantor.ThinkingEffort.Medium).with_max_tokens(4000),
         {"inferenceConfig": {"maxTokens": 4000},
          "additionalModelRequestFields": {"thinking": {"type": "enabled", "budget_tokens": 3999}}}),
    ],
    ids=["budget form", "4.6 effort", "opus 4.7", "haiku 5.5", "sonnet 5 off", "sonnet 5.5 off", "fable off",
         "effort within the limit"],
)
def test_claude_is_sent_only_the_thinking_and_sampling_it_takes(mock, client, model, build, sent):
    mock.on("POST", bedrock.path(model, "converse"), bedrock.accepting(mock, bedrock.converse("Done."), CREDS),
            host=bedrock.host())
    assert client.complete(build(ask(model))).text_content() == "Done."
    body = mock.requests[0].json()
    assert {key: body[key] for key in body if key != "messages"} == sent


def test_a_full_context_window_is_a_max_tokens_stop(mock, client):
    on(mock, CLAUDE, "converse", bedrock.converse("Cut", stop_reason="model_context_window_exceeded"))
    assert client.complete(ask()).stop_reason == vantor.StopReason.MaxTokens


def test_a_streamed_reasoning_block_and_the_cache_counts(mock, client):
    events = [bedrock.event("messageStart", {"role": "assistant"}),
              bedrock.event("contentBlockDelta", {"contentBlockIndex": 0, "delta": {"reasoningContent": {"text": "Hmm"}}}),
              bedrock.event("contentBlockDelta", {"contentBlockIndex": 0,
                                                  "delta": {"reasoningContent": {"signature": "c2ln"}}}),
              bedrock.event("contentBlockStop", {"contentBlockIndex": 0}),
              bedrock.event("messageStop", {"stopReason": "guardrail_intervened"}),
              bedrock.event("metadata", {"usage": {"inputTokens": 3, "outputTokens": 4, "totalTokens": 7,
                                                   "cacheReadInputTokens": 100, "cacheWriteInputTokens": 20}})]
    on(mock, CLAUDE, "converse-stream", bedrock.converse_stream(*events))
    chunks = list(client.complete_stream(ask()))
    deltas = [chunk.delta for chunk in chunks if chunk.delta is not None]
    assert [(delta.thinking, delta.signature) for delta in deltas] == [("Hmm", None), ("", "c2ln")]
    assert chunks[-2].stop_reason == vantor.StopReason.ContentFilter
    usage = chunks[-1].usage
    assert (usage.cache_read_input_tokens, usage.cache_creation_input_tokens) == (100, 20)


@pytest.mark.parametrize(
    "status, exception, attempts",
    [(400, vantor.InvalidRequestError, 1), (404, vantor.ModelNotFoundError, 1), (409, vantor.InvalidRequestError, 1),
     (502, vantor.ServerError, 3)],
)
def test_an_unknown_error_type_is_read_by_its_status_and_only_5xx_is_retried(mock, monkeypatch, status, exception,
                                                                              attempts):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", CREDS.access_key)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", CREDS.secret_key)
    retry = vantor.RetryConfig(max_retries=2, initial_delay_ms=1, max_delay_ms=5, jitter=False)
    client = vantor.VantorClient(providers={"bedrock": {"region": "us-east-1"}}, retry_config=retry)
    on(mock, CLAUDE, "converse", bedrock.error(status, "SomethingNewException", "not this time"))
    with pytest.raises(exception, match="SomethingNewException: not this time"):
        client.complete(ask())
    assert len(mock.requests) == attempts
