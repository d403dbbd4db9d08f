"""Realtime sessions end to end: RealtimeProvider opens a secure WebSocket to the realtime
endpoint (the mock, over TLS), and RealtimeSession's commands reach it as the service's client
events, in order. Also the opening request, refused, stalled and untrusted openings, the peer
closing, dropping sessions, and the two classes' construction, arguments and docstrings."""

from __future__ import annotations

import gc
import json
import subprocess
import threading
import time

import pytest

from mock import realtime
from mock.kit import NEVER, Reply
from vantor import RealtimeProvider, RealtimeSession, SessionConfig, VadConfig

KEY = "sk-test-secret-key"
HOST = "api.openai.com"
OPEN_FAILED = "Provider configuration error: WebSocket connection failed: "
SESSION_UPDATE = {
    "type": "session.update",
    "session": {
        "modalities": ["text", "audio"],
        "voice": "alloy",
        "input_audio_format": "pcm16",
        "output_audio_format": "pcm16",
        "turn_detection": {"type": "server_vad", "silence_duration_ms": 500},
        "max_response_output_tokens": 4096,
    },
}


@pytest.fixture
def peer(mock):
    endpoint = realtime.Peer()
    mock.on("GET", realtime.PATH, endpoint, host=HOST)
    return endpoint


def user_text(text):
    return [
        {"type": "conversation.item.create",
         "item": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": text}]}},
        {"type": "response.create"},
    ]


# ---- opening ------------------------------------------------------------------------------------


def test_the_opening_request_carries_the_key_in_a_header_and_the_model_as_a_query_value(mock, peer):
    RealtimeProvider(KEY, "gpt 4o&api_key=x").create_session(SessionConfig())
    (request,) = mock.requests
    assert request.method == "GET"
    assert request.path == realtime.PATH
    assert request.query == "model=gpt%204o%26api_key%3Dx"
    assert KEY not in request.target
    headers = request.headers
    assert headers["Host"] == HOST
    assert headers["Authorization"] == f"Bearer {KEY}"
    assert headers["OpenAI-Beta"] == "realtime=v1"
    assert headers["Upgrade"].lower() == "websocket"
    assert headers["Connection"].lower() == "upgrade"
    assert headers["Sec-WebSocket-Version"] == "13"
    assert len(headers["Sec-WebSocket-Key"]) == 24
    assert request.connection.tls


@pytest.mark.parametrize("make, query", [
    (lambda: RealtimeProvider(KEY), "model=gpt-4o-realtime-preview"),
    (lambda: RealtimeProvider(KEY, None), "model=gpt-4o-realtime-preview"),
    (lambda: RealtimeProvider(api_key=KEY, model="gpt-realtime"), "model=gpt-realtime"),
])
def test_the_connection_takes_its_model_from_the_provider(mock, peer, make, query):
    make().create_session(SessionConfig().with_model("not-this-one"))
    assert mock.requests[0].query == query


@pytest.mark.parametrize("reply, description", [
    (Reply(401, body='{"error":{"message":"Incorrect API key"}}'), "HTTP error: 401 Unauthorized"),
    (Reply(403, reason="Go away"), "HTTP error: 403 Forbidden"),
    (Reply(503), "HTTP error: 503 Service Unavailable"),
    (Reply(101, headers=[("Upgrade", "websocket"), ("Connection", "Upgrade"), ("Sec-WebSocket-Accept", "bogus")]),
     "WebSocket protocol error: "),
])
def test_a_refused_upgrade_is_a_runtime_error_without_url_or_key(mock, reply, description):
    mock.on("GET", realtime.PATH, reply, host=HOST)
    provider = RealtimeProvider(KEY, "model-name")
    with pytest.raises(RuntimeError) as raised:
        provider.create_session(SessionConfig())
    assert type(raised.value) is RuntimeError
    message = str(raised.value)
    # Kept, the traceback would hold this frame and the provider until a garbage collection, which
    # may run on the mock's thread, and the provider's last sessions would then wait for that thread.
    del raised
    assert message.startswith(OPEN_FAILED + description)
    assert not any(secret in message for secret in (KEY, "model-name", realtime.PATH))
    # The provider is unchanged and opens the next session.
    mock.reset()
    mock.on("GET", realtime.PATH, realtime.Peer(), host=HOST)
    assert repr(provider.create_session(SessionConfig())) == "RealtimeSession(connected)"


def test_an_untrusted_certificate_is_refused(mock, peer, certificates, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(certificates.untrusted_cert))
    with pytest.raises(RuntimeError) as raised:
        RealtimeProvider(KEY).create_session(SessionConfig())
    assert str(raised.value).startswith(OPEN_FAILED + "certificate verify failed")
    assert mock.requests == []


@pytest.fixture
def realtime_probe(build_dir):
    binary = build_dir / "vantor_realtime_probe"
    if not binary.exists():
        pytest.skip(f"{binary} is not built")

    def run(limit_ms: int) -> dict:
        done = subprocess.run([str(binary), str(limit_ms), KEY, "gpt-4o-realtime-preview"],
                              capture_output=True, text=True, timeout=30)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    return run


def test_a_stalled_upgrade_hits_the_opening_limit(mock, realtime_probe):
    mock.on("GET", realtime.PATH, Reply(101, delay=NEVER), host=HOST)
    # Long enough for TLS on a loaded machine, so that the upgrade itself is what stalls.
    result = realtime_probe(1500)
    assert result["error"] == OPEN_FAILED + "IO error: the connection was not open within 1.5s"
    assert 1500 <= result["elapsed_ms"] < 6000
    assert len(mock.requests) == 1  # TLS was done; the upgrade got no answer


# ---- commands -----------------------------------------------------------------------------------


def test_commands_reach_the_endpoint_in_order_as_client_events(peer):
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    assert session.send_text("Hello, how are you?") is None
    assert session.send_text("") is None
    for audio in (b"\x00\x01\xfe\xff", bytearray(b"\x00\x01\xfe\xff"), [0, 1, 254, 255]):
        assert session.send_audio(audio) is None
    assert session.send_audio(b"") is None
    assert session.commit_audio() is None
    assert session.update_config(SessionConfig.text_only().with_instructions("Be brief.").with_temperature(0.7)) is None
    expected = [
        SESSION_UPDATE,
        *user_text("Hello, how are you?"),
        *user_text(""),
        *[{"type": "input_audio_buffer.append", "audio": "AAH+/w=="}] * 3,
        {"type": "input_audio_buffer.append", "audio": ""},
        {"type": "input_audio_buffer.commit"},
        {"type": "session.update", "session": {
            "modalities": ["text"], "instructions": "Be brief.", "voice": "alloy", "input_audio_format": "pcm16",
            "output_audio_format": "pcm16", "turn_detection": None, "temperature": 0.7,
            "max_response_output_tokens": 4096}},
    ]
    assert peer.wait_for_events(len(expected)) == expected


def test_the_opening_configuration_is_the_one_given(peer):
    config = (SessionConfig().with_modalities(["audio-only"]).with_voice("shimmer").with_vad(VadConfig(800, 0.5))
              .with_tool_choice("auto"))
    config.max_response_output_tokens = None
    RealtimeProvider(KEY).create_session(config)
    assert peer.wait_for_events(1) == [{"type": "session.update", "session": {
        "modalities": ["audio", "text"], "voice": "shimmer", "input_audio_format": "pcm16",
        "output_audio_format": "pcm16", "turn_detection": {"type": "server_vad", "threshold": 0.5,
                                                           "silence_duration_ms": 800},
        "tool_choice": "auto"}}]


def test_commands_from_several_threads_each_keep_their_order(peer):
    session = RealtimeProvider(KEY).create_session(SessionConfig())

    def send(name):
        for i in range(20):
            session.send_text(f"{name}{i}")

    threads = [threading.Thread(target=send, args=(name,)) for name in "abc"]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    events = peer.wait_for_events(1 + 3 * 20 * 2)
    texts = [e["item"]["content"][0]["text"] for e in events if e["type"] == "conversation.item.create"]
    for name in "abc":
        assert [t for t in texts if t.startswith(name)] == [f"{name}{i}" for i in range(20)]
    # Each text is followed by its own response request.
    assert all(events[i + 1] == {"type": "response.create"}
               for i, e in enumerate(events) if e["type"] == "conversation.item.create")


def test_the_connection_answers_the_peer_pings(mock):
    endpoint = realtime.Peer(ping=b"are you there")
    mock.on("GET", realtime.PATH, endpoint, host=HOST)
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    mock.wait(lambda: endpoint.pongs, what="a pong")
    assert endpoint.pongs == [b"are you there"]
    session.commit_audio()
    assert endpoint.wait_for_events(2)[1] == {"type": "input_audio_buffer.commit"}


def test_the_session_configuration_is_a_copy_both_ways(peer):
    config = SessionConfig().with_voice("echo")
    session = RealtimeProvider(KEY).create_session(config)
    config.voice = "shimmer"
    first, second = session.get_config(), session.get_config()
    assert first is not second
    assert first.voice == "echo"
    first.voice = "robot"
    assert session.get_config().voice == "echo"
    replacement = SessionConfig().with_instructions("x")
    session.update_config(replacement)
    replacement.instructions = "y"
    assert session.get_config().instructions == "x"


def test_a_peer_close_makes_later_sends_fail(mock):
    endpoint = realtime.Peer(close_after=1)
    mock.on("GET", realtime.PATH, endpoint, host=HOST)
    session = RealtimeProvider(KEY).create_session(SessionConfig().with_voice("echo"))
    endpoint.wait_for_end()
    assert endpoint.closed_by == "peer"
    deadline = time.monotonic() + 5
    while True:  # the client notices the close a moment after the peer sends it
        try:
            session.send_text("after the close")
        except RuntimeError as error:
            assert str(error) == "Invalid request: Failed to send message: channel closed"
            break
        assert time.monotonic() < deadline, "sends still succeed after the peer closed"
        time.sleep(0.01)
    with pytest.raises(RuntimeError, match=r"^Invalid request: Failed to send audio: channel closed$"):
        session.send_audio(b"\x01")
    with pytest.raises(RuntimeError, match=r"^Invalid request: Failed to commit audio: channel closed$"):
        session.commit_audio()
    session.update_config(SessionConfig().with_voice("alloy"))
    assert session.get_config().voice == "alloy"
    assert repr(session) == "RealtimeSession(connected)"


def test_dropping_the_last_session_sends_what_was_queued_and_closes(peer):
    provider = RealtimeProvider(KEY)
    session = provider.create_session(SessionConfig())
    chunk = bytes(range(256)) * 1024
    for _ in range(40):
        session.send_audio(chunk)
    session.commit_audio()
    del provider  # the session alone keeps the runtime
    started = time.monotonic()
    del session
    gc.collect()
    assert time.monotonic() - started < 6
    peer.wait_for_end()
    assert len(peer.events) == 1 + 40 + 1
    assert peer.events[-1] == {"type": "input_audio_buffer.commit"}
    assert (peer.closed_by, peer.close_code) == ("client", 1000)


def test_sessions_are_independent_and_outlive_their_provider(mock, peer):
    provider = RealtimeProvider(KEY)
    first = provider.create_session(SessionConfig().with_voice("echo"))
    second = provider.create_session(SessionConfig())
    del provider
    first.send_text("one")
    first.update_config(SessionConfig().with_voice("alloy"))
    assert second.get_config().voice == "alloy"
    assert first.get_config().voice == "alloy"
    assert len({request.connection.id for request in mock.requests}) == 2


# ---- the classes --------------------------------------------------------------------------------


def test_provider_model_and_representation_never_show_the_key():
    provider = RealtimeProvider(KEY, "m'x")
    assert provider.model == "m'x"
    assert repr(provider) == "RealtimeProvider(model='m'x')"
    assert KEY not in repr(provider) and not hasattr(provider, "api_key")
    assert RealtimeProvider("").model == "gpt-4o-realtime-preview"


def test_from_env_reads_openai_api_key(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    with pytest.raises(RuntimeError, match="^OPENAI_API_KEY environment variable not set$"):
        RealtimeProvider.from_env()
    monkeypatch.setenv("OPENAI_API_KEY", "")
    assert repr(RealtimeProvider.from_env()) == "RealtimeProvider(model='gpt-4o-realtime-preview')"


@pytest.fixture
def session(peer):
    return RealtimeProvider(KEY).create_session(SessionConfig())


@pytest.mark.parametrize("call, error, message", [
    (lambda s: RealtimeProvider(), TypeError, "missing 1 required positional argument: 'api_key'"),
    (lambda s: RealtimeProvider(1), TypeError, "^argument 'api_key': "),
    (lambda s: RealtimeProvider(KEY, 2), TypeError, "^argument 'model': "),
    (lambda s: RealtimeProvider(KEY).create_session(42), TypeError,
     "^argument 'config': 'int' object cannot be cast as 'SessionConfig'$"),
    (lambda s: RealtimeProvider(KEY).create_session(), TypeError, "missing 1 required positional argument: 'config'"),
    (lambda s: RealtimeSession(), TypeError, "^cannot create 'builtins.RealtimeSession' instances$"),
    (lambda s: s.send_text(1), TypeError, "^argument 'text': "),
    (lambda s: s.send_text(), TypeError, "missing 1 required positional argument: 'text'"),
    (lambda s: s.send_audio("abc"), TypeError, "^argument 'audio_data': Can't extract `str` to `Vec`$"),
    (lambda s: s.send_audio([1, 256]), OverflowError, None),
    (lambda s: s.send_audio(3), TypeError, "^argument 'audio_data': "),
    (lambda s: s.update_config(VadConfig()), TypeError, "^argument 'config': "),
    (lambda s: s.commit_audio(1), TypeError, "commit_audio"),
])
def test_argument_errors_send_nothing(peer, session, call, error, message):
    with pytest.raises(error, match=message):
        call(session)
    time.sleep(0.05)
    assert peer.events == [SESSION_UPDATE]


def test_docstrings():
    assert RealtimeProvider.__text_signature__ == "(api_key, model=None)"
    assert RealtimeProvider.__doc__.startswith(
        "OpenAI Realtime API provider.\n\nCreates and manages realtime sessions for bidirectional voice and text "
        "communication.\n\nExample:\n```python\nfrom vantor import RealtimeProvider, SessionConfig\n")
    assert RealtimeSession.__doc__.startswith("Active realtime session for bidirectional communication.\n\n"
                                              "Provides methods to send text and audio to the OpenAI Realtime API.")
    assert RealtimeProvider.model.__doc__ == "Get the model name."
    assert RealtimeProvider.from_env.__text_signature__ == "()"
    assert RealtimeProvider.create_session.__text_signature__ == "($self, config)"
    assert RealtimeSession.send_audio.__text_signature__ == "($self, audio_data)"
    assert RealtimeSession.send_text.__doc__ == ("Send a text message.\n\nArgs:\n    text: The text message to send\n\n"
                                                 "Raises:\n    RuntimeError: If sending fails")
    assert RealtimeSession.get_config.__doc__ == ("Get the current session configuration.\n\nReturns:\n"
                                                  "    SessionConfig: The current configuration")
