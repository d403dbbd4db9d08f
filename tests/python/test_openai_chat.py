"""The OpenAI chat provider end to end: the blocking client against the chat-completions mock on
api.openai.com over TLS, asserting what goes over the wire and what comes back, and how the
client's retrying treats the replies."""

from __future__ import annotations

import json

import pytest

import vantor
from mock import openai
from mock.kit import ABORT, Reply, cut, json_reply

KEY = "sk-test-openai-0123456789"
HOST = "api.openai.com"


def quick_retry(max_retries: int = 3, max_delay_ms: int = 5) -> vantor.RetryConfig:
    return vantor.RetryConfig(max_retries=max_retries, initial_delay_ms=1, max_delay_ms=max_delay_ms, jitter=False)


@pytest.fixture
def client():
    return vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=False)


@pytest.fixture
def retrying():
    return vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=quick_retry())


def hello(model: str = "openai/gpt-4o") -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")])


def on_chat(mock, *replies):
    return mock.on("POST", openai.CHAT_PATH, *replies, host=HOST)


def assert_sent_to_openai(sent, path: str = openai.CHAT_PATH) -> None:
    assert (sent.method, sent.host, sent.port, sent.path, sent.query) == ("POST", HOST, 443, path, "")
    assert sent.connection.tls
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert sent.headers.getall("content-type") == ["application/json"]
    assert "openai-organization" not in sent.headers


def test_complete_sends_the_chat_call_and_reads_the_reply(mock, client):
    on_chat(mock, openai.completion("Hello!", usage=(12, 3)))
    response = client.complete(hello().with_system("Be brief").with_temperature(0.7).with_max_tokens(50))

    assert response.text_content() == "Hello!"
    assert (response.id, response.model) == ("chatcmpl-mock", "gpt-4o-2024-08-06")
    assert response.stop_reason == vantor.StopReason.EndTurn
    assert (response.usage.input_tokens, response.usage.output_tokens) == (12, 3)
    (sent,) = mock.requests
    assert_sent_to_openai(sent)
    assert sent.body == (
        b'{"model":"gpt-4o","messages":[{"role":"system","content":"Be brief"},{"role":"user","content":"Hi"}],'
        b'"max_tokens":50,"temperature":0.7,"stream":false}'
    )


def test_tools_go_out_and_tool_calls_come_back(mock, client):
    calls = [openai.tool_call("call_1", "get_weather", {"city": "Paris"}), openai.tool_call("call_2", "broken", "{nope")]
    on_chat(mock, openai.completion(None, tool_calls=calls, finish_reason="tool_calls"))
    tool = vantor.ToolDefinition("get_weather", "Weather of a city", {"type": "object"})
    history = [
        vantor.Message.user("Weather?"),
        vantor.Message.assistant_with_content([vantor.ContentBlock.tool_use("call_0", "get_weather", {"city": "Rome"})]),
        vantor.Message.user_with_content([vantor.ContentBlock.tool_result("call_0", "sunny")]),
    ]
    response = client.complete(vantor.CompletionRequest("openai/gpt-4o", history).with_tools([tool]))

    assert response.stop_reason == vantor.StopReason.ToolUse
    uses = [block.as_tool_use() for block in response.content if block.is_tool_use]
    assert uses == [("call_1", "get_weather", {"city": "Paris"}),
                    ("call_2", "broken", "{nope")]  # malformed arguments reach the caller instead of vanishing
    (sent,) = mock.requests
    assert sent.body == (
        b'{"model":"gpt-4o","messages":[{"role":"user","content":"Weather?"},'
        b'{"role":"assistant","tool_calls":[{"id":"call_0","type":"function",'
        b'"function":{"name":"get_weather","arguments":"{\\"city\\":\\"Rome\\"}"}}]},'
        b'{"role":"tool","content":"sunny","tool_call_id":"call_0"}],"stream":false,'
        b'"tools":[{"type":"function","function":{"name":"get_weather","description":"Weather of a city",'
        b'"parameters":{"type":"object"}}}]}'
    )


def test_a_reasoning_model_gets_its_own_fields(mock, client):
    on_chat(mock, openai.completion("ok"))
    client.complete(hello("openai/o3-mini").with_max_tokens(500).with_temperature(0.2).with_thinking(6145))
    (sent,) = mock.requests
    assert sent.body == (
        b'{"model":"o3-mini","messages":[{"role":"user","content":"Hi"}],"max_completion_tokens":500,'
        b'"stream":false,"reasoning_effort":"high"}'
    )


WEATHER = vantor.ToolDefinition("get_weather", "Weather", {"type": "object"})


def on_responses(mock, *replies):
    return mock.on("POST", openai.RESPONSES_PATH, *replies, host=HOST)


def test_tools_on_the_current_flagships_go_without_reasoning_or_through_responses(mock, client):
    on_chat(mock, openai.completion(None, tool_calls=[openai.tool_call("call_1", "get_weather", {})],
                                    finish_reason="tool_calls"))
    on_responses(mock, openai.response([openai.function_call_item("call_2", "get_weather", {})]))

    def ask(model):
        return hello(model).with_tools([WEATHER])

    # Tools alone on a model that takes them on chat completions only with reasoning off: there,
    # with reasoning off.
    assert client.complete(ask("openai/gpt-5.6-sol")).stop_reason == vantor.StopReason.ToolUse
    # With thinking asked, or on a model that takes no tools there: through the Responses API.
    for request in (ask("openai/gpt-5.6-sol").with_thinking_effort(vantor.ThinkingEffort.High),
                    ask("openai/gpt-6.1-sol")):
        assert client.complete(request).tool_uses()[0].as_tool_use()[0] == "call_2"
    chat, *responses = mock.requests
    assert_sent_to_openai(chat)
    assert chat.json()["reasoning_effort"] == "none"
    for sent in responses:
        assert_sent_to_openai(sent, openai.RESPONSES_PATH)
        assert sent.headers["Authorization"] == f"Bearer {KEY}"
    assert [sent.json().get("reasoning") for sent in responses] == [{"effort": "high", "summary": "auto"}, None]


def test_a_tool_loop_through_responses_carries_its_reasoning_between_turns(mock, client):
    reasoning = openai.reasoning_item("rs_1", "gAAAAABo-encrypted-1")
    call = openai.function_call_item("call_7", "get_weather", {"city": "Paris"}, item_id="fc_1")
    on_responses(mock, openai.response([reasoning, call], usage=(81, 150)),
                 openai.response([openai.reasoning_item("rs_2", "enc-2"),
                                  openai.message_item("Sunny in Paris.", phase="final_answer")]))
    question = vantor.Message.user("Weather in Paris?")

    def ask(*messages):
        return (vantor.CompletionRequest("openai/gpt-6.1-sol", list(messages)).with_system("Be brief.")
                .with_tools([WEATHER]).with_thinking_effort(vantor.ThinkingEffort.High).with_max_tokens(500))

    turn = client.complete(ask(question))
    assert turn.stop_reason == vantor.StopReason.ToolUse
    assert (turn.usage.input_tokens, turn.usage.output_tokens) == (81, 150)
    assert [block.is_redacted_thinking for block in turn.content] == [True, False]
    assert [block.as_tool_use() for block in turn.content if block.is_tool_use] == [
        ("call_7", "get_weather", {"city": "Paris"})]

    answer = client.complete(ask(question, vantor.Message.assistant_with_content(turn.content),
                                 vantor.Message.tool_results([vantor.ContentBlock.tool_result("call_7", "18C")])))
    assert (answer.text_content(), answer.stop_reason) == ("Sunny in Paris.", vantor.StopReason.EndTurn)

    asked, followed = mock.requests
    assert asked.json() == {
        "model": "gpt-6.1-sol", "instructions": "Be brief.",
        "input": [{"type": "message", "role": "user", "content": "Weather in Paris?"}],
        "tools": [{"type": "function", "name": "get_weather", "description": "Weather",
                   "parameters": {"type": "object"}, "strict": False}],
        "reasoning": {"effort": "high", "summary": "auto"}, "max_output_tokens": 500,
        "store": False, "include": ["reasoning.encrypted_content"], "stream": False,
    }
    # The second turn sends the reasoning item as it came, the call, and the call's output.
    sent_call = {key: value for key, value in call.items() if key not in ("id", "status")}
    assert followed.json()["input"] == [
        {"type": "message", "role": "user", "content": "Weather in Paris?"},
        reasoning, {"type": "function_call", **sent_call},
        {"type": "function_call_output", "call_id": "call_7", "output": "18C"},
    ]


def test_a_streamed_turn_through_responses(mock, client):
    on_responses(mock, openai.response_stream([openai.reasoning_item("rs_1", "enc-1", "Checking the weather."),
                                               openai.function_call_item("call_7", "get_weather", {"city": "Paris"})]))
    chunks = list(client.complete_stream(hello("openai/gpt-6-astra").with_tools([WEATHER])))

    assert "".join(chunk.delta.thinking or "" for chunk in chunks if chunk.delta) == "Checking the weather."
    signatures = [chunk.delta.signature for chunk in chunks if chunk.delta and chunk.delta.signature]
    assert [json.loads(signature)["encrypted_content"] for signature in signatures] == ["enc-1"]
    arguments = "".join(chunk.delta.as_tool_use_delta().get("input_json_delta", "") for chunk in chunks
                        if chunk.delta and chunk.delta.as_tool_use_delta())
    assert arguments == '{"city":"Paris"}'
    assert [chunk.stop_reason for chunk in chunks if chunk.stop_reason] == [vantor.StopReason.ToolUse]
    assert chunks[-1].event_type == vantor.StreamEventType.MessageStop
    (sent,) = mock.requests
    assert_sent_to_openai(sent, openai.RESPONSES_PATH)
    assert sent.json()["stream"] is True


def test_responses_errors_go_through_the_openai_error_mapping(mock, client):
    on_responses(mock, openai.error(429, "Rate limit reached", type="requests", code="rate_limit_exceeded"),
                 openai.response([], state="incomplete", incomplete_reason="max_output_tokens"))
    request = hello("openai/gpt-6.1-sol").with_tools([WEATHER])
    with pytest.raises(vantor.RateLimitError, match="Rate limit reached"):
        client.complete(request)
    assert client.complete(request).stop_reason == vantor.StopReason.MaxTokens


def test_a_refusal_is_a_content_filter_stop_with_its_text(mock, client):
    refused = openai.completion_body(None)
    refused["choices"][0]["message"].update(refusal="I can't help with that.", annotations=[])
    refused_chunks = [openai.chunk(""), {"id": "c", "choices": [{"index": 0, "delta": {"refusal": "I can't"}}]},
                      {"id": "c", "choices": [{"index": 0, "delta": {"refusal": " help."}}]}]
    on_chat(mock, json_reply(refused), openai.stream(refused_chunks))
    response = client.complete(hello().with_json_output())
    assert (response.text_content(), response.stop_reason) == ("I can't help with that.", vantor.StopReason.ContentFilter)
    chunks = list(client.complete_stream(hello()))
    assert "".join(chunk.text or "" for chunk in chunks) == "I can't help."
    assert [chunk.stop_reason for chunk in chunks if chunk.stop_reason] == [vantor.StopReason.ContentFilter]


def test_a_pdf_goes_as_a_file_part(mock, client):
    on_chat(mock, openai.completion("A summary"))
    request = vantor.CompletionRequest("openai/gpt-4o", [vantor.Message.user_with_content(
        [vantor.ContentBlock.text("Sum up"), vantor.ContentBlock.pdf("JVBERi0=")])])
    assert client.complete(request).text_content() == "A summary"
    (sent,) = mock.requests
    assert sent.json()["messages"][0]["content"][1] == {
        "type": "file", "file": {"filename": "document.pdf", "file_data": "data:application/pdf;base64,JVBERi0="}}


TEXT = openai.text_chunks("Hel", "lo \u00e9t\u00e9")


def test_streaming_yields_every_item_however_the_body_is_cut(mock, client):
    body = openai.stream_body(TEXT, usage=(9, 4))
    cut_at = [1, body.index(b"\xc3") + 1, body.index(b"[DONE]") - 3]
    on_chat(mock, Reply(body=cut(body, *cut_at), headers={"Content-Type": "text/event-stream"}))
    request = hello()
    chunks = list(client.complete_stream(request))

    assert request.stream is False  # the caller's request is left as it was
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    assert [chunk.event_type for chunk in chunks] == [
        vantor.StreamEventType.MessageStart,
        *[vantor.StreamEventType.ContentBlockDelta] * 3,
        vantor.StreamEventType.MessageDelta,
        vantor.StreamEventType.MessageDelta,
        vantor.StreamEventType.MessageStop,
    ]
    assert chunks[4].stop_reason == vantor.StopReason.EndTurn
    assert (chunks[5].usage.input_tokens, chunks[5].usage.output_tokens) == (9, 4)
    (sent,) = mock.requests
    assert_sent_to_openai(sent)
    assert sent.body == (
        b'{"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true,'
        b'"stream_options":{"include_usage":true}}'
    )


def test_data_lines_without_the_blank_are_read(mock, client):
    body = (b'data:{"choices":[{"delta":{"content":"tight"}}]}\n\n'
            b'data: {"choices":[{"delta":{},"finish_reason":"length"}]}\n\ndata:[DONE]\n\n')
    on_chat(mock, Reply(body=[body], headers={"Content-Type": "text/event-stream"}))
    chunks = list(client.complete_stream(hello()))
    assert [chunk.text for chunk in chunks if chunk.text] == ["tight"]
    assert chunks[-2].stop_reason == vantor.StopReason.MaxTokens
    assert chunks[-1].event_type == vantor.StreamEventType.MessageStop


def test_a_streamed_tool_call(mock, client):
    pieces = [
        openai.chunk(tool_calls=[openai.tool_piece(0, call_id="call_1", name="get_weather", arguments="")]),
        openai.chunk(tool_calls=[openai.tool_piece(0, arguments='{"city":')]),
        openai.chunk(tool_calls=[openai.tool_piece(0, arguments=' "Paris"}')]),
    ]
    on_chat(mock, openai.stream(pieces, finish_reason="tool_calls"))
    chunks = list(client.complete_stream(hello()))
    deltas = [chunk for chunk in chunks if chunk.delta is not None]
    assert {chunk.index for chunk in deltas} == {1}
    assert deltas[0].delta.as_tool_use_delta() == {"id": "call_1", "name": "get_weather", "input_json_delta": ""}
    assert "".join(chunk.delta.as_tool_use_delta()["input_json_delta"] for chunk in deltas) == '{"city": "Paris"}'
    assert chunks[-2].stop_reason == vantor.StopReason.ToolUse


PARTIAL = openai.stream_body([openai.chunk("par"), openai.chunk("tial")], finish_reason=None, done=False)
CUT_AT = PARTIAL.index(b"tial")


@pytest.mark.parametrize(
    "reply, cls, message",
    [
        (Reply(body=[PARTIAL[:CUT_AT], ABORT, PARTIAL[CUT_AT:]], chunked=False), vantor.NetworkError, ""),
        (Reply(body=[PARTIAL[:CUT_AT], ABORT], chunked=True), vantor.NetworkError, ""),
        (Reply(body=[openai.stream_body([openai.chunk("par"), openai.error_body("overloaded", type="server_error"),
                                         openai.chunk("never")])]),
         vantor.ServerError, "Server error (500): overloaded"),
    ],
    ids=["cut inside its length", "cut inside a chunk", "error object in the stream"],
)
def test_a_stream_that_fails_ends_in_an_error_item(mock, client, reply, cls, message):
    reply.headers = {"Content-Type": "text/event-stream"}
    on_chat(mock, reply)
    received = []
    with pytest.raises(RuntimeError) as raised:
        for chunk in client.complete_stream(hello()):
            received.append(chunk.text)
    assert received == [None, "par"]  # the start marker and the text that came before the failure
    assert type(raised.value) is cls
    assert str(raised.value).startswith(message)
    assert KEY not in str(raised.value)


NOT_A_STREAM = "JSON error: The reply to a stream request is not an event stream: "


@pytest.mark.parametrize(
    "reply, message",
    [
        (Reply(body=b'{"id": "chatcmpl-1", "choices": []}', headers={"Content-Type": "text/event-stream"}),
         NOT_A_STREAM + 'its body began "{"id": "chatcmpl-1", "choices": []}"'),
        (Reply(body=b"Hello there\nfrom a proxy", headers={"Content-Type": "text/plain"}),
         NOT_A_STREAM + 'its body began "Hello there"'),
        (Reply(body=b"", headers={"Content-Type": "text/event-stream"}), NOT_A_STREAM + "its body was empty"),
        (Reply(body=[openai.stream_body(openai.text_chunks("par"), finish_reason=None, done=False)],
               headers={"Content-Type": "text/event-stream"}),
         "The stream ended before its finish reason or [DONE]"),
    ],
    ids=["a JSON body", "plain text", "an empty body", "no finish reason and no [DONE]"],
)
def test_a_success_that_is_no_whole_event_stream_ends_in_a_stream_error(mock, client, reply, message):
    on_chat(mock, reply)
    with pytest.raises(vantor.StreamError) as raised:
        list(client.complete_stream(hello()))
    assert str(raised.value) == message


def test_a_stream_asked_not_to_stream_is_a_stream_error_naming_the_json_reply(mock, client):
    on_chat(mock, openai.completion("whole"))
    with pytest.raises(vantor.StreamError, match='its body began "{'):
        list(client.complete_stream(hello().with_extra({"stream": False})))
    assert json.loads(mock.requests[0].body)["stream"] is False


def test_an_event_stream_labelled_json_is_read_as_the_stream_it_is(mock, client):
    # As recorders and proxies label it: the body decides.
    on_chat(mock, Reply(body=[openai.stream_body(openai.text_chunks("a", "b"))], headers={"Content-Type": "application/json"}))
    assert "".join(chunk.text or "" for chunk in client.complete_stream(hello())) == "ab"


def test_a_413_from_a_proxy_is_the_requests_fault_with_the_proxys_text(mock, retrying):
    on_chat(mock, Reply(status=413, body=b"<html><title>413 Request Entity Too Large</title></html>",
                        headers={"Content-Type": "text/html"}))
    with pytest.raises(vantor.InvalidRequestError, match="413 Request Entity Too Large"):
        retrying.complete(hello())
    assert len(mock.requests) == 1


@pytest.mark.parametrize("ending", [{"finish_reason": "stop", "done": False}, {"finish_reason": None, "done": True}],
                         ids=["a finish reason alone", "[DONE] alone"])
def test_a_stream_ends_whole_with_either_of_its_ends(mock, client, ending):
    on_chat(mock, Reply(body=[openai.stream_body(openai.text_chunks("a", "b"), **ending)],
                        headers={"Content-Type": "text/event-stream"}))
    assert "".join(chunk.text or "" for chunk in client.complete_stream(hello())) == "ab"


def test_a_refused_stream_raises_before_iteration(mock, client):
    on_chat(mock, openai.error(429, "slow down", code="rate_limit_exceeded", headers={"Retry-After": "3"}))
    with pytest.raises(vantor.RateLimitError) as raised:
        client.complete_stream(hello())
    assert raised.value.retry_after_seconds == 3.0


@pytest.mark.parametrize(
    "reply, exception, attributes",
    [
        (openai.error(400, "bad field", type="invalid_request_error"), vantor.InvalidRequestError, {}),
        (openai.error(401, "Incorrect API key provided", type="invalid_request_error", code="invalid_api_key"),
         vantor.AuthenticationError, {}),
        (openai.error(404, "no such model", type="invalid_request_error", code="model_not_found"),
         vantor.ModelNotFoundError, {}),
        (openai.error(400, "too long", type="invalid_request_error", code="context_length_exceeded"),
         vantor.ContextLengthError, {}),
        (openai.error(429, "slow down", type="requests", code="rate_limit_exceeded", headers={"retry-after-ms": "1500"}),
         vantor.RateLimitError, {"retry_after_seconds": 1.5}),
        (openai.error(503, "busy", type="server_error"), vantor.ServerError, {"status": 503}),
        (Reply(status=502, body=b"<html>Bad Gateway</html>", headers={"Content-Type": "text/html"}),
         vantor.ServerError, {"status": 502}),
        (Reply(status=403, body=b"forbidden"), vantor.AuthenticationError, {}),
        (Reply(status=200, body=b'{"id":"x","choices":[]}', headers={"Content-Type": "application/json"}),
         vantor.VantorError, {}),
    ],
    ids=["invalid", "bad key", "model not found", "context length", "rate limit", "server_error",
         "HTML 502", "bare 403", "unreadable success"],
)
def test_error_replies_raise_the_exception_of_their_kind(mock, client, reply, exception, attributes):
    on_chat(mock, reply)
    with pytest.raises(exception) as raised:
        client.complete(hello())
    for name, value in attributes.items():
        assert getattr(raised.value, name) == value
    assert KEY not in str(raised.value) and KEY not in repr(raised.value)
    assert len(mock.requests) == 1


# ---- retrying


def test_server_errors_are_retried_until_the_answer(mock, retrying):
    on_chat(mock, openai.error(500, "boom", type="server_error"), Reply(status=500, body=b"oops"),
            openai.completion("third time"))
    assert retrying.complete(hello()).text_content() == "third time"
    assert len(mock.requests) == 3
    for sent in mock.requests:
        assert_sent_to_openai(sent)
    assert len({sent.body for sent in mock.requests}) == 1  # every attempt sends the same request


def test_a_stream_is_retried_until_it_opens(mock, retrying):
    on_chat(mock, Reply(status=503, body=b"busy"), openai.stream(openai.text_chunks("ok")))
    assert "".join(chunk.text or "" for chunk in retrying.complete_stream(hello())) == "ok"
    assert len(mock.requests) == 2


@pytest.mark.parametrize(
    "reply, exception",
    [
        (openai.error(400, "bad field", type="invalid_request_error"), vantor.InvalidRequestError),
        (openai.error(401, "Incorrect API key provided", code="invalid_api_key"), vantor.AuthenticationError),
        (Reply(status=200, body=b"<html>not json</html>"), vantor.VantorError),
        # A spent balance comes as a 429, which no retry mends.
        (openai.error(429, "You exceeded your current quota", type="insufficient_quota", code="insufficient_quota"),
         vantor.VantorError),
    ],
    ids=["400", "401", "served but unreadable", "spent quota"],
)
def test_refusals_are_not_retried(mock, retrying, reply, exception):
    on_chat(mock, reply)
    with pytest.raises(exception):
        retrying.complete(hello())
    assert len(mock.requests) == 1


def test_the_last_error_is_raised_when_attempts_run_out(mock):
    client = vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=quick_retry(max_retries=2))
    on_chat(mock, openai.error(503, "still busy", type="server_error"))
    with pytest.raises(vantor.ServerError) as raised:
        client.complete(hello())
    assert raised.value.status == 503 and "still busy" in str(raised.value)
    assert len(mock.requests) == 3


def test_a_rate_limit_waits_at_least_what_the_service_asks(mock):
    # The back-off would wait 1 ms; the service's longer wait, within max_delay, is honoured in full.
    client = vantor.VantorClient(providers={"openai": {"api_key": KEY}}, retry_config=quick_retry(max_delay_ms=1000))
    on_chat(mock, openai.error(429, "slow down", code="rate_limit_exceeded", headers={"retry-after-ms": "300"}),
            openai.completion("finally"))
    assert client.complete(hello()).text_content() == "finally"
    first, second = mock.requests
    assert second.received_at - first.received_at >= 0.3


def test_a_wait_beyond_max_delay_is_left_to_the_caller(mock, retrying):
    # max_delay is 5 ms: the call ends at once with the service's wait on the exception.
    on_chat(mock, openai.error(429, "slow down", code="rate_limit_exceeded", headers={"retry-after": "86400"}),
            openai.completion("never asked for"))
    with pytest.raises(vantor.RateLimitError) as raised:
        retrying.complete(hello())
    assert raised.value.retry_after_seconds == 86400
    assert len(mock.requests) == 1


def test_a_tool_call_without_arguments_has_an_empty_input(mock, client):
    # Services leave "arguments" out for a tool without parameters, in replies and in stream deltas.
    call = {"id": "call_1", "type": "function", "function": {"name": "now"}}
    on_chat(mock, openai.completion(None, tool_calls=[call], finish_reason="tool_calls"))
    (block,) = client.complete(hello()).content
    assert block.as_tool_use() == ("call_1", "now", {})


def test_a_streamed_tool_call_without_arguments(mock, client):
    on_chat(mock, openai.stream([openai.chunk(tool_calls=[openai.tool_piece(0, call_id="call_1", name="now")])],
                                finish_reason="tool_calls"))
    deltas = [chunk.delta.as_tool_use_delta() for chunk in client.complete_stream(hello()) if chunk.delta is not None]
    assert deltas == [{"id": "call_1", "name": "now"}]


@pytest.mark.parametrize(
    "headers, text",
    [
        ({"x-request-id": "req_8a1f"}, "openai: Incorrect API key provided (request id req_8a1f)"),
        ({}, "openai: Incorrect API key provided"),
    ],
    ids=["with the service's request id", "without one"],
)
def test_a_refused_key_names_the_provider_and_the_request_id(mock, client, headers, text):
    on_chat(mock, openai.error(401, "Incorrect API key provided", code="invalid_api_key", headers=headers))
    with pytest.raises(vantor.AuthenticationError) as raised:
        client.complete(hello())
    assert str(raised.value) == text


def test_the_key_never_shows(mock, client):
    assert KEY not in repr(client)
    on_chat(mock, openai.error(401, "Incorrect API key provided", code="invalid_api_key"))
    with pytest.raises(vantor.AuthenticationError) as raised:
        client.complete(hello())
    assert KEY not in repr(raised.value) and KEY not in str(raised.value)


# ---- a configured endpoint

GATEWAY = "gateway.ai.cloudflare.com"


@pytest.mark.parametrize("path", ["/v1/chat/completions", "/v1"])
def test_a_base_url_takes_every_call_and_the_key_there(mock, path):
    # The base URL is the whole chat URL, sent as configured: "/v1" gets no path added.
    mock.on("POST", path, openai.completion("From the gateway"), openai.stream(openai.text_chunks("Gate", "way")),
            host=GATEWAY)
    client = vantor.VantorClient(providers={"openai": {"api_key": KEY, "base_url": f"https://{GATEWAY}{path}"}},
                                 retry_config=False)

    assert client.complete(hello()).text_content() == "From the gateway"
    assert "".join(chunk.text or "" for chunk in client.complete_stream(hello())) == "Gateway"
    for sent in mock.requests:
        assert (sent.method, sent.host, sent.port, sent.path, sent.query) == ("POST", GATEWAY, 443, path, "")
        assert sent.connection.tls
        assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert len(mock.requests) == 2


@pytest.mark.parametrize("base_url", ["file:///etc/passwd", f"ftp://{GATEWAY}/v1", f"{GATEWAY}/v1"])
@pytest.mark.parametrize("name, settings", [
    ("openai", {"api_key": KEY}),
    ("openai_compatible", {"api_key": KEY}),
    ("ollama", {}),
    ("azure", {"api_key": KEY, "deployment": "gpt-4o"}),
])
def test_a_base_url_that_is_not_http_is_refused_like_every_provider_refuses_it(mock, name, settings, base_url):
    with pytest.raises(ValueError) as raised:
        vantor.VantorClient(providers={name: {**settings, "base_url": base_url}})
    assert str(raised.value) == (
        "Provider configuration error: Invalid base URL: only http:// and https:// URLs are supported")
    assert not mock.requests
