"""Cohere (chat and embeddings), AI21, Maritaca, Alibaba, DataRobot, IBM watsonx and Baidu end to
end through the blocking client, each at its real host over TLS, the token exchanges included."""

from __future__ import annotations

import json

import re

import pytest

import vantor
from mock.kit import ABORT, Reply, cut, json_reply, ndjson, sse

KEY = "test-key-0123456789"

Event = vantor.StreamEventType


def client_of(name: str, settings: dict | None = None) -> vantor.VantorClient:
    return vantor.VantorClient(providers={name: settings or {"api_key": KEY}}, retry_config=False)


def hello(model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")])


# ---- Cohere chat

COHERE = "api.cohere.com"


def test_cohere_carries_a_tool_loop_in_its_own_form(mock):
    reply = {"text": "", "generation_id": "g-1", "finish_reason": "TOOL_CALL",
             "tool_calls": [{"name": "get_weather", "parameters": {"city": "Oslo"}}],
             "meta": {"tokens": {"input_tokens": 7, "output_tokens": 3}}}
    mock.on("POST", "/v1/chat", json_reply(reply), host=COHERE)
    tool = vantor.ToolDefinition("get_weather", "Weather of a city",
                                 {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]})
    history = [
        vantor.Message.user("Weather?"),
        vantor.Message.assistant_with_content([vantor.ContentBlock.tool_use("c0", "get_weather", {"city": "Rome"})]),
        vantor.Message.user_with_content([vantor.ContentBlock.tool_result("c0", '{"sky": "clear"}')]),
    ]
    request = vantor.CompletionRequest("cohere/command-r", history).with_tools([tool]).with_system("Be brief")
    response = client_of("cohere").complete(request)

    (use,) = [block.as_tool_use() for block in response.content if block.is_tool_use]
    assert use[1:] == ("get_weather", {"city": "Oslo"}) and len(use[0]) == 36
    assert response.stop_reason == vantor.StopReason.ToolUse
    assert (response.id, response.usage.input_tokens, response.usage.output_tokens) == ("g-1", 7, 3)
    (sent,) = mock.requests
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert sent.body == (
        b'{"model":"command-r","message":"","preamble":"Be brief","chat_history":['
        b'{"role":"USER","message":"Weather?"},'
        b'{"role":"CHATBOT","message":"","tool_calls":[{"name":"get_weather","parameters":{"city":"Rome"}}]}],'
        b'"stream":false,"tools":[{"name":"get_weather","description":"Weather of a city",'
        b'"parameter_definitions":{"city":{"type":"string","required":true}}}],'
        b'"tool_results":[{"call":{"name":"get_weather","parameters":{"city":"Rome"}},"outputs":[{"sky":"clear"}]}]}'
    )


@pytest.mark.parametrize(
    "counts, usage",
    [
        ({"meta": {"tokens": {"output_tokens": 3}}}, (0, 3)),
        ({"meta": {"api_version": {"version": "1"}, "billed_units": {"input_tokens": 7, "output_tokens": 5},
                   "tokens": {"output_tokens": 3}}}, (7, 3)),
        ({"meta": {"billed_units": {"input_tokens": 7, "output_tokens": 5}}}, (7, 5)),
        ({"token_count": {"prompt_tokens": 4, "response_tokens": 2, "total_tokens": 6, "billed_tokens": 6}}, (4, 2)),
        ({}, (0, 0)),
    ],
    ids=["output tokens only", "tokens before billed units", "billed units", "top-level token count", "none"],
)
def test_cohere_reads_usage_wherever_the_reply_carries_it(mock, counts, usage):
    reply = {"text": "", "finish_reason": "TOOL_CALL", "tool_calls": [{"name": "f", "parameters": {"a": 1}}], **counts}
    mock.on("POST", "/v1/chat", json_reply(reply), host=COHERE)
    response = client_of("cohere").complete(hello("cohere/command-r"))
    (use,) = [block.as_tool_use() for block in response.content if block.is_tool_use]
    assert use[1:] == ("f", {"a": 1})
    assert (response.usage.input_tokens, response.usage.output_tokens) == usage


COHERE_STREAM = ndjson(
    {"event_type": "stream-start", "generation_id": "g"},
    {"event_type": "text-generation", "text": "Hel"},
    {"event_type": "text-generation", "text": "lo \u00e9t\u00e9"},
    {"event_type": "tool-calls-generation", "text": "", "tool_calls": [{"name": "f", "parameters": {"a": 1}}]},
).rstrip(b"\n") + b"\n" + json.dumps(
    {"event_type": "stream-end", "finish_reason": "ERROR",
     "response": {"text": "Hello", "meta": {"tokens": {"input_tokens": 5, "output_tokens": 2}}}},
    separators=(",", ":")).encode()  # the last line has no line feed


def test_cohere_streams_lines_cut_anywhere_and_a_last_line_without_line_feed(mock):
    cuts = [5, COHERE_STREAM.index(b"\xc3") + 1, COHERE_STREAM.index(b"stream-end") + 3]
    mock.on("POST", "/v1/chat", Reply(body=cut(COHERE_STREAM, *cuts)), host=COHERE)
    chunks = list(client_of("cohere").complete_stream(hello("cohere/command-r")))

    assert [chunk.event_type for chunk in chunks] == [Event.MessageStart, Event.ContentBlockDelta,
                                                      Event.ContentBlockDelta, Event.ContentBlockDelta,
                                                      Event.MessageDelta, Event.MessageStop]
    assert "".join(chunk.text or "" for chunk in chunks) == "Hello \u00e9t\u00e9"
    tool = chunks[3].delta.as_tool_use_delta()
    assert (chunks[3].index, tool["name"], tool["input_json_delta"]) == (1, "f", '{"a":1}')
    # "ERROR" ends a stream as it ends a reply.
    assert chunks[4].stop_reason == vantor.StopReason.ContentFilter
    assert (chunks[4].usage.input_tokens, chunks[4].usage.output_tokens) == (5, 2)
    assert json.loads(mock.requests[0].body)["stream"] is True


def test_cohere_stream_ends_with_its_stream_end_whatever_its_response_holds(mock):
    # As the service records it: the end event's response counts only some tokens; a response that
    # does not read at all still ends the stream.
    ends = [
        {"event_type": "stream-end", "finish_reason": "COMPLETE",
         "response": {"response_id": "r", "text": "Hi", "generation_id": "g",
                      "meta": {"billed_units": {"input_tokens": 6}, "tokens": {"output_tokens": 1}}}},
        {"event_type": "stream-end", "finish_reason": "MAX_TOKENS", "response": {"no": "text"}},
    ]
    for end, usage in zip(ends, [(6, 1), None]):
        mock.reset()
        mock.on("POST", "/v1/chat", Reply(body=ndjson({"event_type": "stream-start"},
                                                      {"event_type": "text-generation", "text": "Hi"}, end)),
                host=COHERE)
        chunks = list(client_of("cohere").complete_stream(hello("cohere/command-r")))
        assert [chunk.event_type for chunk in chunks][-2:] == [Event.MessageDelta, Event.MessageStop]
        closing = chunks[-2]
        assert closing.usage is None if usage is None else (closing.usage.input_tokens,
                                                             closing.usage.output_tokens) == usage


def test_cohere_stream_cut_before_its_end_is_an_error(mock):
    mock.on("POST", "/v1/chat", Reply(body=ndjson({"event_type": "stream-start"},
                                                  {"event_type": "text-generation", "text": "par"})), host=COHERE)
    with pytest.raises(RuntimeError, match="stream-end"):
        list(client_of("cohere").complete_stream(hello("cohere/command-r")))


@pytest.mark.parametrize(
    "reply, exception, text",
    [
        (json_reply({"message": "bad key"}, status=401), vantor.AuthenticationError, "bad key"),
        (json_reply({"message": "forbidden"}, status=403), vantor.AuthenticationError, "forbidden"),
        (json_reply({"message": "slow down"}, status=429, headers={"Retry-After": "3"}), vantor.RateLimitError,
         "slow down"),
        (json_reply({"message": "no model"}, status=404), vantor.ModelNotFoundError, "no model"),
        (Reply(status=502, body=b"<html>"), vantor.ServerError, "Unknown error"),
    ],
    ids=["401", "403 by status", "429", "404", "unreadable 502"],
)
def test_cohere_errors(mock, reply, exception, text):
    mock.on("POST", "/v1/chat", reply, host=COHERE)
    with pytest.raises(exception, match=text):
        client_of("cohere").complete(hello("cohere/command-r"))


def test_cohere_success_body_that_does_not_decode_is_a_json_error_and_not_retried(mock):
    mock.on("POST", "/v1/chat", json_reply({"generation_id": "no text"}), host=COHERE)
    client = vantor.VantorClient(providers={"cohere": {"api_key": KEY}})  # with the default retries
    with pytest.raises(vantor.VantorError, match="^JSON error: "):
        client.complete(hello("cohere/command-r"))
    assert len(mock.requests) == 1


# ---- Cohere embeddings


def test_cohere_embeds_through_the_client(mock):
    reply = {"id": "e", "embeddings": {"float": [[0.5, 1.0], [0.25, -1.0]]}, "meta": {"billed_units": {"input_tokens": 4}}}
    mock.on("POST", "/v1/embed", json_reply(reply), host=COHERE)
    client = client_of("cohere")
    assert "cohere" in client.embedding_providers()
    request = vantor.EmbeddingRequest.batch("cohere/embed-english-v3.0", ["a", "b"]).with_dimensions(9)
    response = client.embed(request.with_input_type(vantor.EmbeddingInputType.Query))

    assert [(e.index, e.values) for e in response.embeddings] == [(0, [0.5, 1.0]), (1, [0.25, -1.0])]
    assert (response.model, response.usage.prompt_tokens, response.usage.total_tokens) == ("embed-english-v3.0", 4, 4)
    (sent,) = mock.requests
    assert (sent.host, sent.path) == (COHERE, "/v1/embed")
    assert sent.body == (b'{"model":"embed-english-v3.0","texts":["a","b"],"input_type":"search_query",'
                         b'"embedding_types":["float"],"truncate":"END"}')


def test_cohere_embed_url_replaces_only_the_last_segment(mock):
    mock.on("POST", "/chat/v1/embed", json_reply({"embeddings": {"float": [[1.0]]}}), host=COHERE)
    client = client_of("cohere", {"api_key": KEY, "base_url": f"https://{COHERE}/chat/v1/chat"})
    response = client.embed(vantor.EmbeddingRequest("cohere/embed-english-v3.0", "x"))
    assert response.embeddings[0].values == [1.0]
    assert mock.requests[0].path == "/chat/v1/embed"


# ---- AI21

AI21 = "api.ai21.com"
AI21_PATH = "/studio/v1/chat/completions"


def test_ai21_completes_and_streams_in_the_chat_completions_shape(mock):
    reply = {"id": "a-1", "model": "jamba-1.5-mini", "usage": {"prompt_tokens": 3, "completion_tokens": 1},
             "choices": [{"message": {"role": "assistant", "content": "Yo"}, "finish_reason": "stop"}]}
    body = sse({"choices": [{"delta": {"content": "Y\u00f6"}}]},
               {"choices": [{"delta": {}, "finish_reason": "length"}], "usage": {"prompt_tokens": 3, "completion_tokens": 1}},
               "[DONE]")
    mock.on("POST", AI21_PATH, json_reply(reply), Reply(body=cut(body, 12, body.index(b"\xc3") + 1)), host=AI21)
    client = client_of("ai21")
    response = client.complete(hello("ai21/jamba-1.5-mini").with_temperature(0.7))
    chunks = list(client.complete_stream(hello("ai21/jamba-1.5-mini")))

    assert (response.id, response.text_content(), response.usage.input_tokens) == ("a-1", "Yo", 3)
    assert "".join(chunk.text or "" for chunk in chunks) == "Y\u00f6"
    assert any(chunk.stop_reason == vantor.StopReason.MaxTokens for chunk in chunks)
    first, second = mock.requests
    assert first.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert first.body == (b'{"model":"jamba-1.5-mini","messages":[{"role":"user","content":"Hi"}],'
                          b'"temperature":0.7,"stream":false}')
    assert second.body == b'{"model":"jamba-1.5-mini","messages":[{"role":"user","content":"Hi"}],"stream":true}'


@pytest.mark.parametrize(
    "reply, exception, text",
    [
        (json_reply({"detail": "Invalid token"}, status=401), vantor.AuthenticationError, "Invalid token"),
        (json_reply({"detail": [{"loc": ["body"], "msg": "field required"}]}, status=422), vantor.InvalidRequestError,
         "field required"),
        (Reply(status=429, body=b"busy", headers={"Retry-After": "2"}), vantor.RateLimitError,
         "^HTTP 429 Too Many Requests: busy"),
    ],
    ids=["detail text", "detail list", "unreadable 429"],
)
def test_ai21_errors(mock, reply, exception, text):
    mock.on("POST", AI21_PATH, reply, host=AI21)
    with pytest.raises(exception, match=text):
        client_of("ai21").complete(hello("ai21/jamba-1.5-mini"))


def test_ai21_reads_a_reply_without_model_and_an_error_detail_in_its_stream(mock):
    reply = {"id": "chat-1", "usage": {"prompt_tokens": 3, "completion_tokens": 1, "total_tokens": 4},
             "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hi", "tool_calls": None},
                          "finish_reason": "stop"}]}
    body = sse({"choices": [{"delta": {"content": "par"}}]}, {"detail": "Internal server error"}, "[DONE]")
    mock.on("POST", AI21_PATH, json_reply(reply), Reply(body=body), host=AI21)
    client = client_of("ai21")
    response = client.complete(hello("ai21/jamba-mini"))
    stream = client.complete_stream(hello("ai21/jamba-mini"))

    assert (response.id, response.model, response.text_content()) == ("chat-1", "", "Hi")
    assert [chunk.text for chunk in (next(stream), next(stream))] == [None, "par"]
    with pytest.raises(vantor.StreamError, match="^Internal server error$"):
        next(stream)


# ---- Maritaca

MARITACA = "chat.maritaca.ai"
MARITACA_PATH = "/api/chat/inference"


def test_maritaca_completes_with_its_key_header_and_acknowledged_instructions(mock):
    reply = {"answer": "Olá", "usage": {"completion_tokens": 2, "prompt_tokens": 11, "total_tokens": 13}}
    mock.on("POST", MARITACA_PATH, json_reply(reply), host=MARITACA)
    response = client_of("maritaca").complete(hello("maritaca/default").with_system("Seja breve"))

    assert (response.text_content(), response.model, len(response.id)) == ("Olá", "sabia-4", 36)
    assert (response.usage.input_tokens, response.usage.output_tokens) == (11, 2)
    (sent,) = mock.requests
    assert sent.headers.getall("authorization") == [f"Key {KEY}"]
    assert sent.body == (
        b'{"model":"sabia-4","messages":[{"role":"user","content":"[System]: Seja breve"},'
        b'{"role":"assistant","content":"Understood. I will follow these instructions."},'
        b'{"role":"user","content":"Hi"}],"do_sample":true,"stream":false}'
    )


def test_maritaca_stream_reads_lines_split_across_pieces(mock):
    body = b'data: {"text": "Ol"}\n\ndata: {"text": "\xc3\xa1"}\ndata: [DONE]\n{"text": "!"}'
    mock.on("POST", MARITACA_PATH, Reply(body=cut(body, 12, body.index(b"\xc3") + 1)), host=MARITACA)
    chunks = list(client_of("maritaca").complete_stream(hello("maritaca/sabia-3")))

    assert [chunk.event_type for chunk in chunks] == [Event.ContentBlockStart, *[Event.ContentBlockDelta] * 3,
                                                      Event.MessageStop]
    assert "".join(chunk.text or "" for chunk in chunks) == "Olá!"
    assert chunks[-1].stop_reason == vantor.StopReason.EndTurn


@pytest.mark.parametrize(
    "body, began",
    [
        (b'{"answer": "Ol\xc3\xa1", "usage": {"completion_tokens": 2}}', '{"answer": "Olá", "usage": {"completion_tokens": 2}}'),
        (b": keep-alive\n\n: keep-alive\n", ": keep-alive"),
        (b"", None),
    ],
    ids=["a JSON reply", "comments alone", "an empty body"],
)
def test_maritaca_stream_without_data_lines_is_a_stream_error_naming_what_came(mock, body, began):
    mock.on("POST", MARITACA_PATH, Reply(body=body, headers={"Content-Type": "application/json"}), host=MARITACA)
    expected = "its body was empty" if began is None else f'its body began "{began}"'
    with pytest.raises(vantor.StreamError, match=re.escape("not an event stream: " + expected) + "$"):
        list(client_of("maritaca").complete_stream(hello("maritaca/sabia-3")))


@pytest.mark.parametrize("status, exception", [(401, vantor.AuthenticationError), (429, vantor.RateLimitError),
                                               (404, vantor.ServerError)])
def test_maritaca_errors_by_status(mock, status, exception):
    mock.on("POST", MARITACA_PATH, Reply(status=status, body=b"nope"), host=MARITACA)
    with pytest.raises(exception, match="Maritaca API error "):
        client_of("maritaca").complete(hello("maritaca/sabia-3"))


# ---- Alibaba

ALIBABA = "dashscope.aliyuncs.com"
ALIBABA_PATH = "/api/v1/services/aigc/text-generation/generation"


def test_alibaba_completes_with_the_system_prompt_and_without_thinking(mock):
    reply = {"output": {"choices": [{"message": {"role": "assistant", "content": "Ni hao"}, "finish_reason": "length"}]},
             "usage": {"input_tokens": 4, "output_tokens": 2, "total_tokens": 6}, "request_id": "r"}
    mock.on("POST", ALIBABA_PATH, json_reply(reply), host=ALIBABA)
    response = client_of("alibaba").complete(hello("alibaba/").with_system("Be kind").with_stop_sequences(["END"]))

    assert (response.text_content(), response.stop_reason) == ("Ni hao", vantor.StopReason.MaxTokens)
    assert (response.usage.input_tokens, response.usage.output_tokens) == (4, 2)
    (sent,) = mock.requests
    assert sent.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert "x-dashscope-sse" not in sent.headers
    # A call that does not stream asks thinking models not to think: they refuse it otherwise.
    assert sent.body == (b'{"model":"qwen-plus","input":{"messages":[{"role":"system","content":"Be kind"},'
                         b'{"role":"user","content":"Hi"}]},"parameters":{"stop":["END"],"result_format":"message",'
                         b'"enable_thinking":false}}')


ALIBABA_STREAM = sse(
    {"output": {"choices": [{"message": {"role": "assistant", "content": "", "reasoning_content": "Hmm"},
                             "finish_reason": "null"}]}, "usage": {"input_tokens": 3, "output_tokens": 1}},
    {"output": {"choices": [{"message": {"role": "assistant", "content": "Ni h\u00e3o"}, "finish_reason": "null"}]},
     "usage": {"input_tokens": 3, "output_tokens": 2}},
    {"output": {"choices": [{"message": {"role": "assistant", "content": ""}, "finish_reason": "stop"}]},
     "usage": {"input_tokens": 3, "output_tokens": 4}},
)


def test_alibaba_streams_its_events_with_thinking(mock):
    mock.on("POST", ALIBABA_PATH, Reply(body=cut(ALIBABA_STREAM, 20, ALIBABA_STREAM.index(b"\xc3") + 1)), host=ALIBABA)
    chunks = list(client_of("alibaba").complete_stream(hello("alibaba/qwen3-32b").with_thinking(2048)))

    assert [chunk.event_type for chunk in chunks] == [Event.MessageStart, Event.ContentBlockDelta,
                                                      Event.ContentBlockDelta, Event.MessageDelta, Event.MessageStop]
    assert chunks[1].delta.is_thinking and chunks[2].text == "Ni h\u00e3o"
    assert chunks[3].stop_reason == vantor.StopReason.EndTurn
    assert (chunks[3].usage.input_tokens, chunks[3].usage.output_tokens) == (3, 4)
    (sent,) = mock.requests
    assert sent.headers.getall("x-dashscope-sse") == ["enable"]
    assert sent.body == (b'{"model":"qwen3-32b","input":{"messages":[{"role":"user","content":"Hi"}]},'
                         b'"parameters":{"result_format":"message","enable_thinking":true,"thinking_budget":2048,'
                         b'"incremental_output":true}}')


def test_alibaba_call_that_asks_for_thinking_is_streamed_and_answers_whole(mock):
    mock.on("POST", ALIBABA_PATH, Reply(body=cut(ALIBABA_STREAM, 20, ALIBABA_STREAM.index(b"\xc3") + 1)), host=ALIBABA)
    response = client_of("alibaba").complete(hello("alibaba/qwen3-32b").with_thinking(2048))

    assert response.content[0].thinking_content == "Hmm"
    assert response.text_content() == "Ni h\u00e3o"
    assert response.stop_reason == vantor.StopReason.EndTurn
    assert (response.usage.input_tokens, response.usage.output_tokens) == (3, 4)
    (sent,) = mock.requests
    assert sent.headers.getall("x-dashscope-sse") == ["enable"]
    assert sent.json()["parameters"] == {"result_format": "message", "enable_thinking": True, "thinking_budget": 2048,
                                         "incremental_output": True}


def test_alibaba_thinking_call_cut_before_its_finish_is_an_error(mock):
    mock.on("POST", ALIBABA_PATH, Reply(body=ALIBABA_STREAM[:ALIBABA_STREAM.rindex(b"data:")]), host=ALIBABA)
    with pytest.raises(vantor.VantorError, match="before its last event"):
        client_of("alibaba").complete(hello("alibaba/qwen3-32b").with_thinking(2048))


@pytest.mark.parametrize(
    "body, exception, text",
    [
        (ALIBABA_STREAM[:ALIBABA_STREAM.rindex(b"data:")], RuntimeError, "before its last event"),
        (sse({"code": "InvalidParameter", "message": "The input is too long"}), RuntimeError,
         "Alibaba API error InvalidParameter: The input is too long"),
    ],
    ids=["cut before the finish", "error event"],
)
def test_alibaba_stream_that_does_not_finish_is_an_error(mock, body, exception, text):
    mock.on("POST", ALIBABA_PATH, Reply(body=body), host=ALIBABA)
    with pytest.raises(exception, match=text):
        list(client_of("alibaba").complete_stream(hello("alibaba/qwen-plus")))


@pytest.mark.parametrize(
    "settings, environment, host",
    [
        ({}, {}, "dashscope.aliyuncs.com"),
        ({"region": "ap-southeast-1"}, {}, "dashscope-intl.aliyuncs.com"),
        ({"region": "us"}, {}, "dashscope-us.aliyuncs.com"),
        (None, {"ALIBABA_REGION": "singapore"}, "dashscope-intl.aliyuncs.com"),
        (None, {}, "dashscope.aliyuncs.com"),
    ],
    ids=["Beijing by default", "Singapore by id", "US by name", "region from the environment",
         "environment without a region"],
)
def test_alibaba_goes_to_its_region(mock, monkeypatch, settings, environment, host):
    mock.on("POST", ALIBABA_PATH, json_reply({"output": {"text": "ok"}}), host=host)
    if settings is None:
        monkeypatch.setenv("ALIBABA_API_KEY", KEY)
        monkeypatch.delenv("ALIBABA_REGION", raising=False)
        for name, value in environment.items():
            monkeypatch.setenv(name, value)
        client = vantor.VantorClient.from_env(retry_config=False)
    else:
        client = client_of("alibaba", {"api_key": KEY, **settings})
    assert client.complete(hello("alibaba/qwen-plus")).text_content() == "ok"
    assert mock.requests[0].host == host


def test_alibaba_refuses_an_unknown_region():
    with pytest.raises(ValueError, match="Unknown Alibaba region 'mars'"):
        client_of("alibaba", {"api_key": KEY, "region": "mars"})


@pytest.mark.parametrize(
    "reply, exception, text",
    [
        (json_reply({}), vantor.VantorError, "JSON error: .*no answer"),
        (json_reply({"output": {"text": None}}), vantor.VantorError, "JSON error: "),
        (json_reply({"code": "InvalidParameter", "output": {"text": "x"}}), vantor.VantorError,
         "Alibaba API error InvalidParameter: Unknown error"),
        (json_reply({"code": "InvalidApiKey", "message": "bad"}, status=401), vantor.AuthenticationError,
         "Alibaba authentication failed: "),
        (Reply(status=404, body=b"gone"), vantor.VantorError, r"Alibaba error \(404 Not Found\): gone"),
    ],
    ids=["no answer", "null text", "refusal code", "401", "404"],
)
def test_alibaba_errors(mock, reply, exception, text):
    mock.on("POST", ALIBABA_PATH, reply, host=ALIBABA)
    with pytest.raises(exception, match=text):
        client_of("alibaba").complete(hello("alibaba/qwen-max"))


# ---- DataRobot


def test_datarobot_from_the_environment_speaks_the_chat_completions_shape(mock, monkeypatch):
    monkeypatch.setenv("DATAROBOT_API_KEY", KEY)
    reply = {"id": "d-1", "model": "azure/gpt-4o", "usage": {"prompt_tokens": 5, "completion_tokens": 7},
             "choices": [{"message": {"role": "assistant", "content": "hi"}, "finish_reason": "length"}]}
    body = sse({"id": "d-2", "choices": [{"delta": {"content": "h\u00e9"}}]},
               {"id": "d-2", "choices": [{"delta": {}, "finish_reason": "length"}],
                "usage": {"prompt_tokens": 5, "completion_tokens": 2}}, "[DONE]")
    mock.on("POST", "/api/v2/genai/llmgw/chat/completions", json_reply(reply),
            Reply(body=cut(body, 9, body.index(b"\xc3") + 1)), host="app.datarobot.com")
    client = vantor.VantorClient.from_env(retry_config=False)
    response = client.complete(hello("datarobot/azure/gpt-4o"))
    chunks = list(client.complete_stream(hello("datarobot/azure/gpt-4o")))

    assert (response.text_content(), response.stop_reason) == ("hi", vantor.StopReason.MaxTokens)
    assert "".join(chunk.text or "" for chunk in chunks) == "h\u00e9"
    assert any(chunk.stop_reason == vantor.StopReason.MaxTokens for chunk in chunks)
    assert any(chunk.usage and chunk.usage.output_tokens == 2 for chunk in chunks)
    first, second = mock.requests
    assert first.headers.getall("authorization") == [f"Bearer {KEY}"]
    assert first.body == b'{"model":"azure/gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":false}'
    assert second.body == (b'{"model":"azure/gpt-4o","messages":[{"role":"user","content":"Hi"}],"stream":true,'
                           b'"stream_options":{"include_usage":true}}')


# ---- token exchanges: IBM watsonx (IAM) and Baidu (access token)

WATSONX = "us-south.ml.cloud.ibm.com"
IAM = "iam.cloud.ibm.com"
BAIDU = "aip.baidubce.com"


def run_together(call, count=6):
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(count) as pool:
        return list(pool.map(lambda _: call(), range(count)))


def test_watsonx_exchanges_its_key_once_for_many_calls(mock):
    iam = mock.on("POST", "/identity/token", Reply(body=b'{"access_token":"iam-tok","expires_in":3600}', delay=0.3),
                  host=IAM)
    reply = {"model_id": "ibm/granite", "results": [{"generated_text": "Hey", "input_token_count": 4,
                                                     "generated_token_count": 1, "stop_reason": "max_tokens"}]}
    mock.on("POST", "/ml/v1/text/generation", json_reply(reply), host=WATSONX)
    client = client_of("watsonx", {"api_key": KEY, "project": "proj-1"})
    responses = run_together(lambda: client.complete(hello("watsonx/ibm/granite").with_temperature(0.0)))
    client.complete(hello("watsonx/ibm/granite"))

    assert len([r for r in mock.requests if r.host == IAM]) == 1 and iam
    token_request = next(r for r in mock.requests if r.host == IAM)
    assert token_request.body == f"grant_type=urn%3Aibm%3Aparams%3Aoauth%3Agrant-type%3Aapikey&apikey={KEY}".encode()
    assert token_request.headers.getall("content-type") == ["application/x-www-form-urlencoded"]
    calls = [r for r in mock.requests if r.host == WATSONX]
    assert len(calls) == 7
    assert {r.headers.get("authorization") for r in calls} == {"Bearer iam-tok"}
    assert calls[0].query == "version=2024-05-31"
    assert calls[0].body == (b'{"model_id":"ibm/granite","input":"<|user|>\\nHi\\n<|assistant|>\\n","project_id":"proj-1",'
                             b'"parameters":{"temperature":0.0,"decoding_method":"greedy"}}')
    ids = {r.id for r in responses}
    assert len(ids) == len(responses) and all(len(i) == 36 for i in ids)  # fresh ids, not the model id
    assert responses[0].stop_reason == vantor.StopReason.MaxTokens and responses[0].usage.input_tokens == 4


def watsonx_event(text: str, generated: int, stop_reason: str, input_tokens: int | None = None) -> tuple:
    result = {"generated_text": text, "generated_token_count": generated, "stop_reason": stop_reason}
    if input_tokens is not None:
        result["input_token_count"] = input_tokens
    return ("message", {"model_id": "ibm/granite", "created_at": "2024-05-31T12:00:00.000Z", "results": [result]})


def test_watsonx_refused_key_then_a_fresh_exchange(mock):
    mock.on("POST", "/identity/token",
            json_reply({"errorCode": "BXNIM0415E", "errorMessage": "Provided API key could not be found."}, status=400),
            Reply(body=b'{"access_token":"t2","expires_in":3600}'), host=IAM)
    mock.on("POST", "/ml/v1/text/generation_stream", Reply(body=sse(watsonx_event("Hi", 1, "eos_token", 2))),
            host=WATSONX)
    client = client_of("watsonx", {"api_key": KEY, "project": "p"})
    with pytest.raises(vantor.AuthenticationError, match="could not be found") as raised:
        client.complete(hello("watsonx/m"))
    assert KEY not in str(raised.value)

    chunks = list(client.complete_stream(hello("watsonx/m")))
    assert [chunk.text for chunk in chunks if chunk.text] == ["Hi"]
    assert mock.requests[-1].headers.get("authorization") == "Bearer t2"


@pytest.mark.parametrize(
    "last, stop",
    [("eos_token", vantor.StopReason.EndTurn), ("max_tokens", vantor.StopReason.MaxTokens),
     ("stop_sequence", vantor.StopReason.StopSequence)],
)
def test_watsonx_stream_ends_with_its_stop_reason_and_counts(mock, last, stop):
    mock.on("POST", "/identity/token", Reply(body=b'{"access_token":"t","expires_in":3600}'), host=IAM)
    # As the service counts: the input on the first event, 0 on the later ones.
    body = sse(watsonx_event("Hel", 1, "not_finished", 5), watsonx_event("lo", 2, "not_finished", 0),
               watsonx_event("", 3, last, 0))
    mock.on("POST", "/ml/v1/text/generation_stream", Reply(body=cut(body, 30, 70)), host=WATSONX)
    chunks = list(client_of("watsonx", {"api_key": KEY, "project": "p"}).complete_stream(hello("watsonx/m")))

    assert [(chunk.index, chunk.text) for chunk in chunks[:2]] == [(0, "Hel"), (0, "lo")]
    closing, end = chunks[2:]
    assert (closing.event_type, closing.stop_reason) == (Event.MessageDelta, stop)
    assert (closing.usage.input_tokens, closing.usage.output_tokens) == (5, 3)
    assert end.event_type == Event.MessageStop


def test_watsonx_stream_cut_before_its_stop_reason_is_an_error(mock):
    mock.on("POST", "/identity/token", Reply(body=b'{"access_token":"t","expires_in":3600}'), host=IAM)
    mock.on("POST", "/ml/v1/text/generation_stream", Reply(body=sse(watsonx_event("Hel", 1, "not_finished", 5))),
            host=WATSONX)
    stream = client_of("watsonx", {"api_key": KEY, "project": "p"}).complete_stream(hello("watsonx/m"))
    assert next(stream).text == "Hel"
    with pytest.raises(RuntimeError, match="before its closing event"):
        next(stream)


def test_baidu_exchanges_its_key_pair_once_and_keeps_the_token_out_of_errors(mock):
    token = "24.a/b+c=d"
    mock.on("POST", "/oauth/2.0/token",
            Reply(body=json.dumps({"access_token": token, "expires_in": 2592000}).encode(), delay=0.3), host=BAIDU)
    chat = mock.on("POST", "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions",
                   json_reply({"id": "as-1", "result": "Ni hao", "finish_reason": "normal",
                               "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}),
                   host=BAIDU)
    client = client_of("baidu", {"api_key": "ak/1", "secret_key": "sk&2"})
    request = vantor.CompletionRequest("baidu/ERNIE-Bot", [vantor.Message.system("Rule"), vantor.Message.user("Hi")])
    responses = run_together(lambda: client.complete(request.with_system("Be kind")))

    token_requests = [r for r in mock.requests if r.path == "/oauth/2.0/token"]
    assert len(token_requests) == 1
    assert token_requests[0].query == "grant_type=client_credentials&client_id=ak%2F1&client_secret=sk%262"
    sent = next(r for r in mock.requests if r.route is chat)
    assert sent.query == "access_token=24.a%2Fb%2Bc%3Dd"
    assert sent.body == b'{"messages":[{"role":"user","content":"Hi"}],"system":"Be kind\\n\\nRule"}'
    assert responses[0].text_content() == "Ni hao"
    assert (responses[0].usage.input_tokens, responses[0].usage.output_tokens) == (3, 2)

    chat.reply(json_reply({"error_code": 18, "error_msg": "Open api qps request limit reached"}))
    with pytest.raises(vantor.RateLimitError, match="Baidu API error 18"):
        client.complete(request)
    # A refused token is exchanged afresh and the call sent once more with the new one.
    chat.reply(json_reply({"error_code": 111, "error_msg": "Access token expired"}))
    sent_before = len([r for r in mock.requests if r.route is chat])
    with pytest.raises(vantor.AuthenticationError, match="Baidu API error 111") as raised:
        client.complete(request)
    assert token not in str(raised.value) and "24.a" not in str(raised.value)
    assert len([r for r in mock.requests if r.path == "/oauth/2.0/token"]) == 2
    assert len([r for r in mock.requests if r.route is chat]) == sent_before + 2

    # Refused again, that token is forgotten too; a transfer cut short names no token either.
    chat.reply(Reply(body=[b'{"result":', ABORT, b'"never sent"}'], chunked=False))
    with pytest.raises(vantor.NetworkError, match="chat/completions failed") as raised:
        client.complete(request)
    assert "24.a" not in str(raised.value) and "access_token" not in str(raised.value)
    assert len([r for r in mock.requests if r.path == "/oauth/2.0/token"]) == 3


def test_baidu_streams_its_events(mock):
    mock.on("POST", "/oauth/2.0/token", Reply(body=b'{"access_token":"tok","expires_in":2592000}'), host=BAIDU)
    body = sse({"id": "as-1", "sentence_id": 0, "is_end": False, "result": "Ni "},
               {"id": "as-1", "sentence_id": 1, "is_end": True, "result": "h\u00e3o", "finish_reason": "length",
                "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}})
    chat = mock.on("POST", "/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions",
                   Reply(body=cut(body, 10, body.index(b"\xc3") + 1)), host=BAIDU)
    client = client_of("baidu", {"api_key": "ak", "secret_key": "sk"})
    chunks = list(client.complete_stream(vantor.CompletionRequest("baidu/ERNIE-Bot", [vantor.Message.user("Hi")])))

    assert [chunk.event_type for chunk in chunks] == [Event.MessageStart, Event.ContentBlockDelta,
                                                      Event.ContentBlockDelta, Event.MessageDelta, Event.MessageStop]
    assert "".join(chunk.text or "" for chunk in chunks) == "Ni h\u00e3o"
    assert chunks[3].stop_reason == vantor.StopReason.MaxTokens and chunks[3].usage.output_tokens == 2
    sent = next(r for r in mock.requests if r.route is chat)
    assert sent.body == b'{"messages":[{"role":"user","content":"Hi"}],"stream":true}'

    # A refused call answers with the error object alone; a cut stream is an error too.
    chat.reply(json_reply({"error_code": 336003, "error_msg": "the messages are too long"}))
    with pytest.raises(vantor.InvalidRequestError, match="^Baidu API error 336003"):
        list(client.complete_stream(vantor.CompletionRequest("baidu/ERNIE-Bot", [vantor.Message.user("Hi")])))
    chat.reply(Reply(body=body[:body.index(b"data:", 10)]))
    with pytest.raises(RuntimeError, match="before its last event"):
        list(client.complete_stream(vantor.CompletionRequest("baidu/ERNIE-Bot", [vantor.Message.user("Hi")])))
