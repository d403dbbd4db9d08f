"""Cloudflare Workers AI (its API envelope, "data:" lines with usage) and Baseten (a deployment's
prediction URL, a Llama 2 prompt, a raw-text stream), end to end through the blocking client."""

from __future__ import annotations

import re

import pytest

import vantor
from mock.kit import ABORT, Reply, cut, json_reply, sse

ACCOUNT = "0123456789abcdef0123456789abcdef"
TOKEN = "cf-test-token-0123456789"
CF_HOST = "api.cloudflare.com"
CF_MODEL = "@cf/meta/llama-3-8b-instruct"
CF_PATH = f"/client/v4/accounts/{ACCOUNT}/ai/run/{CF_MODEL}"
BT_KEY = "bt-test-key-0123456789"
BT_HOST = "model-abc123.api.baseten.co"
BT_PATH = "/production/predict"
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def client_of(name: str, settings: dict) -> vantor.VantorClient:
    return vantor.VantorClient(providers={name: settings}, retry_config=False)


def cloudflare() -> vantor.VantorClient:
    return client_of("cloudflare", {"account_id": ACCOUNT, "api_token": TOKEN})


def baseten(**settings) -> vantor.VantorClient:
    return client_of("baseten", {"api_key": BT_KEY, **settings})


def hello(model: str, *messages: vantor.Message) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, list(messages) or [vantor.Message.user("Hi")])


def envelope(result, success=True, errors=()) -> dict:
    return {"result": result, "success": success, "errors": list(errors), "messages": []}


# ---- Cloudflare Workers AI


def test_cloudflare_posts_under_the_account_and_reports_usage(mock):
    mock.on("POST", CF_PATH, json_reply(envelope({"response": "Hi there",
                                                  "usage": {"prompt_tokens": 9, "completion_tokens": 2,
                                                            "total_tokens": 11}})), host=CF_HOST)
    request = hello(f"cloudflare/{CF_MODEL}", vantor.Message.user("Hi"), vantor.Message.assistant("Yo"))
    response = cloudflare().complete(request.with_system("S").with_top_p(0.5).with_streaming())

    assert response.text_content() == "Hi there"
    assert (response.usage.input_tokens, response.usage.output_tokens) == (9, 2)
    assert response.model == CF_MODEL and UUID.match(response.id)
    assert response.stop_reason == vantor.StopReason.EndTurn
    (sent,) = mock.requests
    assert (sent.host, sent.path) == (CF_HOST, CF_PATH)
    assert sent.headers.getall("authorization") == [f"Bearer {TOKEN}"]
    assert sent.body == (b'{"messages":[{"role":"system","content":"S"},{"role":"user","content":"Hi"},'
                         b'{"role":"assistant","content":"Yo"}],"top_p":0.5,"stream":false}')


def test_cloudflare_encodes_the_model_path(mock):
    path = f"/client/v4/accounts/{ACCOUNT}/ai/run/@hf/a%20b/c%3Fd"
    mock.on("POST", path, json_reply(envelope({"response": "ok"})), host=CF_HOST)
    cloudflare().complete(hello("cloudflare/@hf/a b/c?d"))
    assert mock.requests[0].path == path


def test_cloudflare_success_false_is_an_error(mock):
    mock.on("POST", CF_PATH, json_reply(envelope(None, False, [{"code": 5007, "message": "No such model"}])),
            host=CF_HOST)
    with pytest.raises(vantor.VantorError, match="No such model"):
        cloudflare().complete(hello(f"cloudflare/{CF_MODEL}"))


def test_cloudflare_streams_text_and_usage_cut_mid_line(mock):
    body = sse({"response": "Hel", "p": "x"}, {"response": "lo ✓"},
               {"response": "", "usage": {"prompt_tokens": 3, "completion_tokens": 4, "total_tokens": 7}}, "[DONE]")
    split = body.index("✓".encode()) + 1
    mock.on("POST", CF_PATH, Reply(body=cut(body, 7, split, len(body) - 3), headers={"Content-Type": "text/event-stream"}),
            host=CF_HOST)
    chunks = list(cloudflare().complete_stream(hello(f"cloudflare/{CF_MODEL}")))

    assert "".join(chunk.text or "" for chunk in chunks) == "Hello ✓"
    assert [c.usage.output_tokens for c in chunks if c.usage] == [4]
    assert chunks[-1].event_type == vantor.StreamEventType.MessageStop
    assert mock.requests[0].json()["stream"] is True


def test_cloudflare_error_inside_a_stream(mock):
    body = sse({"response": "a"}, {"errors": [{"message": "capacity exceeded"}], "success": False})
    mock.on("POST", CF_PATH, Reply(body=[body], headers={"Content-Type": "text/event-stream"}), host=CF_HOST)
    stream = cloudflare().complete_stream(hello(f"cloudflare/{CF_MODEL}"))
    assert next(stream).text == "a"
    with pytest.raises(vantor.StreamError, match="^capacity exceeded"):
        next(stream)


@pytest.mark.parametrize(
    "reply, exception, message",
    [
        (json_reply(envelope(None, False, [{"code": 10000, "message": "Authentication error"}]), status=401),
         vantor.AuthenticationError, "Authentication error"),
        (json_reply(envelope(None, False, []), status=404), vantor.ModelNotFoundError, "Unknown error"),
        (Reply(status=503, body=b"down"), vantor.ServerError, "HTTP 503 Service Unavailable: down"),
        (Reply(status=429, body=b"slow"), vantor.RateLimitError, "HTTP 429 Too Many Requests: slow"),
        (json_reply(envelope(None, False, [{"message": "bad"}]), status=400), vantor.VantorError, "bad"),
    ],
    ids=["401", "404 empty errors", "503 text", "429 text", "400"],
)
def test_cloudflare_error_mapping(mock, reply, exception, message):
    mock.on("POST", CF_PATH, reply, host=CF_HOST)
    with pytest.raises(exception) as raised:
        cloudflare().complete(hello(f"cloudflare/{CF_MODEL}"))
    assert message in str(raised.value) and TOKEN not in str(raised.value)


def test_cloudflare_token_falls_back_to_the_api_key(mock):
    mock.on("POST", CF_PATH, json_reply(envelope({"response": "ok"})), host=CF_HOST)
    client_of("cloudflare", {"account_id": ACCOUNT, "api_key": "from-key"}).complete(hello(f"cloudflare/{CF_MODEL}"))
    assert mock.requests[0].headers.getall("authorization") == ["Bearer from-key"]


# ---- Baseten


@pytest.mark.parametrize(
    "system, messages, prompt",
    [
        (None, [vantor.Message.user("Hi")], "[INST] Hi [/INST]"),
        ("S", [vantor.Message.user("U1"), vantor.Message.assistant("A1"), vantor.Message.user("U2")],
         "[INST] <<SYS>>\nS\n<</SYS>>\n\nU1 [/INST] A1 </s><s>[INST] U2 [/INST]"),
        (None, [vantor.Message.user("U1"), vantor.Message.assistant("A1"), vantor.Message.user("U2")],
         "[INST] U1 [/INST] A1 </s><s>[INST] U2 [/INST]"),
        (None, [vantor.Message.user_with_content([vantor.ContentBlock.text("a"), vantor.ContentBlock.text("b"),
                                                  vantor.ContentBlock.text_cached("c")])],
         "[INST] a\nb [/INST]"),
    ],
    ids=["one user", "system and turns", "turns without system", "text blocks"],
)
def test_baseten_prompt(mock, system, messages, prompt):
    mock.on("POST", BT_PATH, json_reply({"output": "ok"}), host=BT_HOST)
    request = hello("baseten/abc123", *messages)
    if system is not None:
        request = request.with_system(system)
    baseten().complete(request)
    assert mock.requests[0].json() == {"prompt": prompt, "stream": False}


def test_baseten_posts_to_the_deployment_with_its_key_header(mock):
    mock.on("POST", BT_PATH, json_reply({"output": ["x", "y"]}), host=BT_HOST)
    response = baseten().complete(hello("baseten/abc123").with_max_tokens(5).with_temperature(0.7).with_streaming())
    assert response.text_content() == "xy" and UUID.match(response.id)
    sent = mock.requests[0]
    assert sent.headers.getall("authorization") == [f"Api-Key {BT_KEY}"]
    assert sent.body == b'{"prompt":"[INST] Hi [/INST]","max_new_tokens":5,"temperature":0.7,"stream":false}'


@pytest.mark.parametrize(
    "body, text",
    [({"output": "plain"}, "plain"), ({"output": {"generated_text": "gen", "other": 1}}, "gen"),
     ({"output": {"generated_text": None}, "data": "ignored"}, ""), ({"data": "from data"}, "from data")],
    ids=["text", "object", "object without text", "data"],
)
def test_baseten_answer_shapes(mock, body, text):
    mock.on("POST", BT_PATH, json_reply(body), host=BT_HOST)
    assert baseten().complete(hello("baseten/abc123")).text_content() == text


def test_baseten_model_id_serves_an_empty_model_and_urls_are_checked(mock):
    mock.on("POST", BT_PATH, json_reply({"output": "ok"}), host=BT_HOST)
    mock.on("POST", "/custom/predict", json_reply({"output": "local"}))
    assert baseten(model_id="abc123").complete(hello("baseten/")).text_content() == "ok"
    assert baseten().complete(hello(f"baseten/{mock.http_url}/custom/predict")).text_content() == "local"
    for refused in ("baseten/evil.com/x", "baseten/a.b", "baseten/", "baseten/http://example.com/predict"):
        with pytest.raises(vantor.ConfigurationError):
            baseten().complete(hello(refused))
    assert len(mock.requests) == 2


def test_baseten_output_of_another_shape_is_a_json_error(mock):
    mock.on("POST", BT_PATH, json_reply({"output": 3}), host=BT_HOST)
    with pytest.raises(vantor.VantorError, match="^JSON error: "):
        baseten().complete(hello("baseten/abc123"))


def test_baseten_streams_raw_text_as_sent(mock):
    text = "Hello,\n  wörld\n\n"
    raw = text.encode()
    split = raw.index("ö".encode()) + 1
    mock.on("POST", BT_PATH, Reply(body=cut(raw, 3, split), headers={"Content-Type": "text/plain"}), host=BT_HOST)
    chunks = list(baseten().complete_stream(hello("baseten/abc123")))
    assert "".join(chunk.text or "" for chunk in chunks) == text
    assert chunks[-1].event_type == vantor.StreamEventType.MessageStop
    assert mock.requests[0].json()["stream"] is True


def test_baseten_empty_stream_is_a_stream_error(mock):
    mock.on("POST", BT_PATH, Reply(body=b"", headers={"Content-Type": "text/plain"}), host=BT_HOST)
    with pytest.raises(vantor.StreamError, match="not an event stream: its body was empty$"):
        list(baseten().complete_stream(hello("baseten/abc123")))


def test_baseten_stream_cut_is_an_error(mock):
    mock.on("POST", BT_PATH, Reply(body=[b"partial", ABORT, b"rest"], chunked=False), host=BT_HOST)
    with pytest.raises(vantor.NetworkError):
        list(baseten().complete_stream(hello("baseten/abc123")))


@pytest.mark.parametrize(
    "reply, exception, message",
    [
        (json_reply({"message": "bad field"}, status=422), vantor.InvalidRequestError, "bad field"),
        (json_reply({"error": "no key"}, status=401), vantor.AuthenticationError, "no key"),
        (json_reply({"error": "gone"}, status=404), vantor.ModelNotFoundError, "gone"),
        (Reply(status=500, body=b"oops"), vantor.ServerError, "HTTP 500 Internal Server Error: oops"),
    ],
    ids=["422", "401", "404", "500 text"],
)
def test_baseten_error_mapping(mock, reply, exception, message):
    mock.on("POST", BT_PATH, reply, host=BT_HOST)
    with pytest.raises(exception) as raised:
        baseten().complete(hello("baseten/abc123"))
    assert message in str(raised.value) and BT_KEY not in str(raised.value)


def test_baseten_from_env(monkeypatch, mock):
    mock.on("POST", BT_PATH, json_reply({"output": "ok"}), host=BT_HOST)
    monkeypatch.setenv("BASETEN_API_KEY", "env-key")
    monkeypatch.setenv("BASETEN_MODEL_ID", "abc123")
    client = vantor.VantorClient.from_env(retry_config=False)
    assert client.complete(hello("baseten/")).text_content() == "ok"
    assert mock.requests[0].headers.getall("authorization") == ["Api-Key env-key"]
