"""A request's extra fields on the wire: sent as top-level members of the provider's JSON body, a
member the body has taking the caller's value where it stands, the others after the body's own;
refused, with nothing sent, by a provider whose body cannot carry them."""

from __future__ import annotations

import pytest

import vantor
from mock import anthropic, bedrock, google, openai
from mock.chat_services import SERVICES

KEY = "sk-test-extra-0123456789"
EXTRA = {"temperature": 0.2, "seed": 7, "metadata": {"run": "a", "tags": [1, None]}}


def ask(model: str) -> vantor.CompletionRequest:
    return vantor.CompletionRequest(model, [vantor.Message.user("Hi")]).with_temperature(0.7)


def client_of(name: str) -> vantor.VantorClient:
    return vantor.VantorClient(providers={name: {"api_key": KEY}}, retry_config=False)


def test_openai_chat_sends_them_completed_and_streamed(mock):
    mock.on("POST", openai.CHAT_PATH, openai.completion("ok"), openai.stream(openai.text_chunks("ok")),
            host="api.openai.com")
    client = client_of("openai")
    request = ask("openai/gpt-4o").with_extra(EXTRA)
    assert client.complete(request).text_content() == "ok"
    assert "".join(chunk.text or "" for chunk in client.complete_stream(request)) == "ok"

    plain, streamed = mock.requests
    tail = b',"metadata":{"run":"a","tags":[1,null]},"seed":7}'
    assert plain.body == (b'{"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"temperature":0.2,'
                          b'"stream":false' + tail)
    assert streamed.body == (b'{"model":"gpt-4o","messages":[{"role":"user","content":"Hi"}],"temperature":0.2,'
                             b'"stream":true,"stream_options":{"include_usage":true}' + tail)


def test_a_preset_service_sends_them(mock):
    service = SERVICES["groq"]
    mock.on("POST", service.path, openai.completion("ok"), host=service.host)
    client_of("groq").complete(ask("groq/qwen3-32b").with_extra({"reasoning_format": "parsed", "stream": False}))

    (sent,) = mock.requests
    assert sent.body == (b'{"model":"qwen3-32b","messages":[{"role":"user","content":"Hi"}],"temperature":0.7,'
                         b'"stream":false,"reasoning_format":"parsed"}')


def test_anthropic_sends_them(mock):
    mock.on("POST", anthropic.MESSAGES_PATH, anthropic.message("ok"), host=anthropic.HOST)
    request = ask("anthropic/claude-sonnet-4-5-20250929").with_extra({"max_tokens": 100, "metadata": {"user_id": "u1"}})
    client_of("anthropic").complete(request)

    (sent,) = mock.requests
    assert sent.body == (b'{"model":"claude-sonnet-4-5-20250929","messages":[{"role":"user","content":'
                         b'[{"type":"text","text":"Hi"}]}],"max_tokens":100,"temperature":0.7,"stream":false,'
                         b'"metadata":{"user_id":"u1"}}')


def test_gemini_sends_them(mock):
    mock.on("POST", google.gemini_path("gemini-pro"), google.response(parts=[google.text_part("ok")]),
            host=google.GEMINI_HOST)
    safety = [{"category": "HARM_CATEGORY_HARASSMENT", "threshold": "BLOCK_NONE"}]
    client = vantor.VantorClient(providers={"google": {"api_key": KEY}}, retry_config=False)
    client.complete(ask("google/gemini-pro").with_extra({"safetySettings": safety, "generationConfig": {"seed": 3}}))

    (sent,) = mock.requests
    assert sent.body == (b'{"contents":[{"role":"user","parts":[{"text":"Hi"}]}],"generationConfig":{"seed":3},'
                         b'"safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"}]}')


def test_bedrock_signs_the_body_that_carries_them(mock, monkeypatch):
    creds = bedrock.Credentials("AKIDBEDROCKTEST", "bedrock/test+secret")
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", creds.access_key)
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", creds.secret_key)
    model = "anthropic.claude-3-haiku-20240307-v1:0"
    mock.on("POST", bedrock.path(model, "converse"), bedrock.signed(mock, bedrock.converse("ok"), creds, "us-east-1"),
            host=bedrock.host("us-east-1"))
    client = vantor.VantorClient(providers={"bedrock": {"region": "us-east-1"}}, retry_config=False)
    client.complete(ask(f"bedrock/{model}").with_extra({"performanceConfig": {"latency": "optimized"}}))

    (sent,) = mock.requests
    assert bedrock.signature_problem(sent, creds) is None
    assert sent.body == (b'{"messages":[{"role":"user","content":[{"text":"Hi"}]}],'
                         b'"inferenceConfig":{"temperature":0.7},"performanceConfig":{"latency":"optimized"}}')


@pytest.mark.parametrize("model", ["stability/stable-diffusion-3.5-large", "voyage/voyage-3", "jina/jina-embeddings-v3"])
def test_a_provider_whose_body_cannot_carry_them_refuses_them_unsent(mock, model):
    name = model.split("/")[0]
    client = client_of(name)
    request = vantor.CompletionRequest(model, [vantor.Message.user("a cat")])
    with pytest.raises(vantor.InvalidRequestError,
                       match=f"^{name} cannot send extra fields: its service does not take them, and nothing was sent"):
        client.complete(request.with_extra({"seed": 7}))
    with pytest.raises(vantor.InvalidRequestError, match="cannot send extra fields"):
        list(client.complete_stream(request.with_extra({"seed": 7})))
    assert mock.requests == []
