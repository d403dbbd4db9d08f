"""Realtime sessions end to end: RealtimeProvider opens a secure WebSocket to the realtime
endpoint (the mock of its generally available interface, over TLS), and RealtimeSession's
commands reach it as the service's client events, in order; text and audio turns run whole, with
the service or the client ending the user's turns. Also the opening request, refused, stalled and
untrusted openings, the service's error events told without ending a session, closes ending one,
a service that stops reading, the proxy from the environment, dropping sessions, and the two
classes' construction, arguments and docstrings."""

from __future__ import annotations

import base64
import gc
import json
import logging
import subprocess
import threading
import time

import pytest

from mock import realtime
from mock.kit import NEVER, Reply
from mock.proxy import ConnectProxy
from vantor import RealtimeProvider, RealtimeSession, SessionConfig, VadConfig

KEY = "sk-test-secret-key"
HOST = "api.openai.com"
OPEN_FAILED = "Provider configuration error: WebSocket connection failed: "
PCM = {"type": "audio/pcm", "rate": 24000}
SESSION_UPDATE = {
    "type": "session.update",
    "session": {
        "type": "realtime",
        "output_modalities": ["audio"],
        "audio": {
            "input": {"format": PCM, "turn_detection": {"type": "server_vad", "silence_duration_ms": 500}},
            "output": {"format": PCM, "voice": "alloy"},
        },
        "max_output_tokens": 4096,
    },
}
# The first message on the wire, byte for byte.
SESSION_UPDATE_TEXT = (
    b'{"type":"session.update","session":{"type":"realtime","output_modalities":["audio"],"audio":{"input":'
    b'{"format":{"type":"audio/pcm","rate":24000},"turn_detection":{"type":"server_vad","silence_duration_ms":500}},'
    b'"output":{"format":{"type":"audio/pcm","rate":24000},"voice":"alloy"}},"max_output_tokens":4096}}'
)
DEFAULT_MODEL = "gpt-realtime-2.1"
# 100 ms of 24 kHz PCM16, the least the service commits.
AUDIO_100MS = bytes(4800)
# A spoken turn for the service's voice detection: 300 ms of sound, then 600 ms of silence.
SPOKEN_TURN = b"\x10\x20" * 3600 + bytes(28800)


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
    assert "OpenAI-Beta" not in headers  # the beta interface is closed with 4000
    assert headers["Upgrade"].lower() == "websocket"
    assert headers["Connection"].lower() == "upgrade"
    assert headers["Sec-WebSocket-Version"] == "13"
    assert len(headers["Sec-WebSocket-Key"]) == 24
    assert request.connection.tls


@pytest.mark.parametrize("make, query", [
    (lambda: RealtimeProvider(KEY), f"model={DEFAULT_MODEL}"),
    (lambda: RealtimeProvider(KEY, None), f"model={DEFAULT_MODEL}"),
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

    def run(limit_ms: int, *sending: int) -> dict:
        done = subprocess.run([str(binary), str(limit_ms), KEY, DEFAULT_MODEL, *map(str, sending)],
                              capture_output=True, text=True, timeout=60)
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
    assert session.send_audio(AUDIO_100MS) is None
    assert session.commit_audio() is None  # the service ends the turns: nothing to send
    assert session.update_config(SessionConfig.text_only().with_instructions("Be brief.").with_temperature(0.7)) is None
    assert session.commit_audio() is None  # now the client ends them
    expected = [
        SESSION_UPDATE,
        *user_text("Hello, how are you?"),
        *user_text(""),
        *[{"type": "input_audio_buffer.append", "audio": "AAH+/w=="}] * 3,
        {"type": "input_audio_buffer.append", "audio": ""},
        {"type": "input_audio_buffer.append", "audio": "A" * 6400},
        {"type": "session.update", "session": {
            "type": "realtime", "output_modalities": ["text"], "instructions": "Be brief.",
            "audio": {"input": {"format": PCM, "turn_detection": None}, "output": {"format": PCM}},
            "max_output_tokens": 4096}},  # the service has no temperature: it is not sent; the voice is unchanged
        {"type": "input_audio_buffer.commit"},
        {"type": "response.create"},
    ]
    assert peer.wait_for_events(len(expected)) == expected
    peer.wait_for_sent("response.done", 3)
    assert peer.errors == []


def test_a_session_temperature_is_said_to_be_left_unsent(peer, caplog):
    with caplog.at_level(logging.WARNING, logger="vantor"):
        session = RealtimeProvider(KEY).create_session(SessionConfig().with_temperature(0.7))
        session.update_config(SessionConfig.text_only().with_temperature(0.9))
        assert [event["type"] for event in peer.wait_for_events(2)] == ["session.update"] * 2
    notes = [record.getMessage() for record in caplog.records if record.name == "vantor"]
    assert len(notes) == 2 and all(
        note.startswith("the session's temperature is not sent: the realtime session takes none") for note in notes), notes


def test_the_first_message_is_the_configuration_byte_for_byte(mock, peer):
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    peer.wait_for_sent("session.updated")
    assert json.dumps(peer.events[0], separators=(",", ":")).encode() == SESSION_UPDATE_TEXT
    assert peer.errors == []
    assert repr(session) == "RealtimeSession(connected)"


@pytest.mark.parametrize("configure, tokens, sent", [
    (lambda c: c.with_modalities(["audio-only"]).with_voice("shimmer").with_vad(VadConfig(800, 0.5))
     .with_tool_choice("auto").with_output_audio_format("g711_ulaw"), None,
     {"type": "realtime", "output_modalities": ["audio"],
      "audio": {"input": {"format": PCM, "turn_detection": {"type": "server_vad", "threshold": 0.5,
                                                            "silence_duration_ms": 800}},
                "output": {"format": {"type": "audio/pcmu"}, "voice": "shimmer"}},
      "tool_choice": "auto", "max_output_tokens": "inf"}),
    (lambda c: c.with_modalities(["text-only"]).with_input_audio_format("g711_alaw").without_vad()
     .with_instructions("Answer in French.").with_model("ignored").with_temperature(1.2), 200,
     {"type": "realtime", "output_modalities": ["text"], "instructions": "Answer in French.",
      "audio": {"input": {"format": {"type": "audio/pcma"}, "turn_detection": None},
                "output": {"format": PCM, "voice": "alloy"}},
      "max_output_tokens": 200}),
])
def test_the_opening_configuration_is_the_one_given(peer, configure, tokens, sent):
    config = configure(SessionConfig())
    config.max_response_output_tokens = tokens
    RealtimeProvider(KEY).create_session(config)
    peer.wait_for_sent("session.updated")
    assert peer.events == [{"type": "session.update", "session": sent}]
    assert peer.errors == []  # the service takes it as it stands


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
    session.send_text("still here")
    assert endpoint.wait_for_events(2)[1]["type"] == "conversation.item.create"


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


def ended_session(mock, peer, config=None):
    """A session whose peer ends it (on its script), once the client has seen the end."""
    mock.on("GET", realtime.PATH, peer, host=HOST)
    return RealtimeProvider(KEY).create_session(config or SessionConfig().with_voice("echo"))


def assert_sends_fail(mock, session, why):
    # The client notices the end a moment after the peer sends it.
    mock.wait(lambda: repr(session) == "RealtimeSession(disconnected)", what="the session's end")
    for call, failed in [(lambda: session.send_text("after the end"), "Failed to send message"),
                         (lambda: session.send_audio(b"\x01"), "Failed to send audio"),
                         (session.commit_audio, "Failed to commit audio")]:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == f"Invalid request: {failed}: channel closed: {why}"
        del raised
    session.update_config(SessionConfig().with_voice("alloy"))
    assert session.get_config().voice == "alloy"
    assert repr(session) == "RealtimeSession(disconnected)"


@pytest.mark.parametrize("code, reason, why", [
    (1000, "done", "the server closed the connection with code 1000: done"),
    (4000, "invalid_request_error.beta_api_shape_disabled",
     "the server closed the connection with code 4000: invalid_request_error.beta_api_shape_disabled"),
    (1011, "", "the server closed the connection with code 1011"),
])
def test_a_peer_close_makes_later_sends_fail_with_its_code_and_reason(mock, code, reason, why):
    endpoint = realtime.Peer(close_after=1, close_code=code, close_reason=reason)
    session = ended_session(mock, endpoint)
    endpoint.wait_for_end()
    assert endpoint.closed_by == "peer"
    assert_sends_fail(mock, session, why)


@pytest.mark.parametrize("config, delta", [
    (SessionConfig(), "response.output_audio.delta"),
    (SessionConfig.text_only(), "response.output_text.delta"),
])
def test_a_close_in_the_middle_of_a_response_ends_the_session(mock, config, delta):
    endpoint = realtime.Peer(close_in_response=True, close_code=1011, close_reason="server shutting down")
    session = ended_session(mock, endpoint, config)
    session.send_text("Tell me a story.")
    endpoint.wait_for_end()
    assert [e["type"] for e in endpoint.sent][-1] == delta
    assert_sends_fail(mock, session, "the server closed the connection with code 1011: server shutting down")


SERVER_ERROR = {"type": "server_error", "code": "server_error", "param": None,
                "message": "The server had an error while processing your request. Sorry about that!"}


def told_error(session, timeout=5.0):
    """The text of the first send that fails. With the service ending the turns a commit sends
    nothing, so the polling leaves the conversation as it was."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            session.commit_audio()
        except RuntimeError as raised:
            return str(raised)
        assert time.monotonic() < deadline, "no send told the service's error"
        time.sleep(0.01)


def reply_while_speaking(session, peer):
    session.send_text("Tell me a story.")
    peer.wait_for_sent("response.created")
    session.send_text("And then?")  # its response.create meets the response still being spoken


@pytest.mark.parametrize("peer_script, send, why", [
    (dict(error_on={"response.create": SERVER_ERROR}), lambda s, p: s.send_text("Hi"),
     "the service sent an error: The server had an error while processing your request. Sorry about that! "
     "(type server_error, code server_error)"),
    (dict(response_pace=0.05), reply_while_speaking,
     "the service sent an error: Conversation already has an active response in progress: resp_6. Wait until the "
     "response is finished before creating a new one. (type invalid_request_error, code "
     "conversation_already_has_active_response)"),
    (dict(error_on={"input_audio_buffer.append": {"message": "Something went wrong."}}),
     lambda s, p: s.send_audio(b"\x01\x02"), "the service sent an error: Something went wrong."),
])
def test_an_error_event_is_told_by_the_next_send_and_the_session_goes_on(mock, peer_script, send, why):
    endpoint = realtime.Peer(**peer_script)
    mock.on("GET", realtime.PATH, endpoint, host=HOST)
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    send(session, endpoint)
    assert told_error(session) == f"Invalid request: Failed to commit audio: {why}"
    assert len(endpoint.errors) == 1
    # Told once; the connection stays open and the next turn runs whole.
    assert repr(session) == "RealtimeSession(connected)"
    assert endpoint.closed_by is None
    endpoint.error_on = {}
    endpoint.wait_for(lambda: endpoint.active_response is None, 5, "the end of the response")
    replies = sum(e["type"] == "response.done" for e in endpoint.sent)
    session.send_text("Thanks.")
    endpoint.wait_for_sent("response.done", replies + 1)
    assert len(endpoint.errors) == 1
    session.commit_audio()  # nothing left to tell


# ---- turns ending --------------------------------------------------------------------------------


def test_with_the_service_ending_turns_a_commit_provokes_no_error(mock):
    # The service commits the spoken turn and answers it by itself; a commit during the answer
    # (the buffer then empty, a response under way) and one after it send nothing.
    endpoint = realtime.Peer(response_pace=0.02)
    mock.on("GET", realtime.PATH, endpoint, host=HOST)
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    session.send_audio(SPOKEN_TURN)
    endpoint.wait_for_sent("response.created")
    session.commit_audio()
    sent = endpoint.wait_for_sent("response.done")
    session.commit_audio()
    session.send_text("Thanks.")
    sent = endpoint.wait_for_sent("response.done", 2)
    assert endpoint.errors == []
    assert [e["type"] for e in endpoint.events] == [
        "session.update", "input_audio_buffer.append", "conversation.item.create", "response.create"]
    assert sum(e["type"] == "input_audio_buffer.committed" for e in sent) == 1
    assert repr(session) == "RealtimeSession(connected)"


def test_audio_larger_than_one_append_takes_is_split(peer):
    session = RealtimeProvider(KEY).create_session(SessionConfig())
    audio = bytes(20 * 1024 * 1024)
    session.send_audio(audio)
    session.send_text("Done?")
    peer.wait_for_sent("response.done")
    appends = [e["audio"] for e in peer.events if e["type"] == "input_audio_buffer.append"]
    assert [len(a) for a in appends] == [12 * 1024 * 1024, 12 * 1024 * 1024, len(base64.b64encode(audio)) - 24 * 1024 * 1024]
    assert b"".join(base64.b64decode(a) for a in appends) == audio
    assert peer.errors == []


def test_a_service_that_stops_reading_makes_sends_wait_and_then_fail(mock, realtime_probe):
    mock.on("GET", realtime.PATH, realtime.Peer(stop_reading=True), host=HOST)
    result = realtime_probe(5000, 1000, 256)  # a stall limit of 1 s, up to 256 pieces of 1 MiB
    assert result["error"] == ("Invalid request: Failed to send audio: channel closed: the server stopped reading: "
                               "nothing was taken for 1s")
    # What was taken is what the connection's buffers hold and the queue's few MiB, not all of it.
    assert result["sent_mib"] < 64
    assert result["elapsed_ms"] >= 1000


# ---- whole turns --------------------------------------------------------------------------------


@pytest.mark.parametrize("config, deltas, audio, turn_events", [
    # The service hears the end of the spoken turn: the commit sends nothing.
    (SessionConfig(), {"response.output_audio.delta", "response.output_audio_transcript.delta"},
     [SPOKEN_TURN], ["input_audio_buffer.append"]),
    # The client ends the turn: 300 ms of audio in pieces, then the commit and the request for the answer.
    (SessionConfig.text_only(), {"response.output_text.delta"},
     [AUDIO_100MS] * 3, ["input_audio_buffer.append"] * 3 + ["input_audio_buffer.commit", "response.create"]),
])
def test_a_text_turn_and_an_audio_turn_run_whole(peer, config, deltas, audio, turn_events):
    session = RealtimeProvider(KEY).create_session(config)
    session.send_text("Hello, how are you?")
    peer.wait_for_sent("response.done")
    for piece in audio:
        session.send_audio(piece)
    session.commit_audio()
    sent = peer.wait_for_sent("response.done", 2)
    assert peer.errors == []
    assert [e["type"] for e in peer.events] == [
        "session.update", "conversation.item.create", "response.create", *turn_events]
    assert {e["type"] for e in sent if e["type"].endswith(".delta")} == deltas
    assert sum(e["type"] == "input_audio_buffer.committed" for e in sent) == 1
    # The session is still open, takes a new configuration (the voice, locked once audio was
    # sent, is named only when it changes) and the next turn.
    assert repr(session) == "RealtimeSession(connected)"
    session.update_config(config.with_instructions("Be brief."))
    session.send_text("Thanks.")
    peer.wait_for_sent("response.done", 3)
    assert peer.errors == []
    update = peer.events[-3]
    assert (update["type"], update["session"]["instructions"]) == ("session.update", "Be brief.")
    assert "voice" not in update["session"]["audio"]["output"]


def test_dropping_the_last_session_sends_what_was_queued_and_closes(peer):
    provider = RealtimeProvider(KEY)
    session = provider.create_session(SessionConfig().without_vad())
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
    assert len(peer.events) == 1 + 40 + 2
    assert peer.events[-2:] == [{"type": "input_audio_buffer.commit"}, {"type": "response.create"}]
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


# ---- the proxy of the environment ---------------------------------------------------------------


@pytest.fixture
def proxy_environment(monkeypatch):
    for name in ("NO_PROXY", "no_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


@pytest.mark.parametrize("variable", ["HTTPS_PROXY", "https_proxy", "ALL_PROXY"])
def test_the_connection_goes_through_the_proxy_of_the_environment(peer, proxy_environment, variable):
    with ConnectProxy() as proxy:
        proxy_environment.setenv(variable, proxy.url)
        session = RealtimeProvider(KEY).create_session(SessionConfig())
        session.send_text("Hello")
        peer.wait_for_sent("response.done")
    assert [(r.line, r.headers) for r in proxy.requests] == [
        ("CONNECT api.openai.com:443 HTTP/1.1", {"host": "api.openai.com:443"})]
    assert peer.errors == []


def test_the_proxy_credentials_are_sent_and_a_refusal_is_told_without_them(peer, proxy_environment):
    with ConnectProxy(credentials=("user", "p@ss word")) as proxy:
        proxy_environment.setenv("HTTPS_PROXY", f"http://user:p%40ss%20word@127.0.0.1:{proxy.port}")
        RealtimeProvider(KEY).create_session(SessionConfig())
        peer.wait_for_sent("session.updated")  # through the tunnel the credentials opened
        proxy_environment.setenv("HTTPS_PROXY", f"http://user:wrong-secret@127.0.0.1:{proxy.port}")
        with pytest.raises(RuntimeError) as raised:
            RealtimeProvider(KEY).create_session(SessionConfig())
        message = str(raised.value)
        del raised
    assert proxy.requests[0].headers["proxy-authorization"] == "Basic " + base64.b64encode(b"user:p@ss word").decode()
    assert message == OPEN_FAILED + "Proxy error: CONNECT tunnel failed: 407 Proxy Authentication Required"
    assert "wrong-secret" not in message and str(proxy.port) not in message


def test_a_proxy_host_that_begins_with_an_address_is_the_name_it_is(peer, proxy_environment):
    # Read as curl reads it: the CONNECT goes to the host and port the URL names.
    with ConnectProxy(credentials=("user", "pw"), port=3128) as proxy:
        proxy_environment.setenv("HTTPS_PROXY", "http://user:pw@127.0.0.5.proxy.corp.example:3128")
        RealtimeProvider(KEY).create_session(SessionConfig())
        peer.wait_for_sent("session.updated")
    assert [(r.line, r.headers) for r in proxy.requests] == [
        ("CONNECT api.openai.com:443 HTTP/1.1",
         {"host": "api.openai.com:443", "proxy-authorization": "Basic " + base64.b64encode(b"user:pw").decode()})]


@pytest.mark.parametrize("no_proxy", ["api.openai.com", ".openai.com", "example.com, OpenAI.com.", "*"])
def test_no_proxy_naming_the_host_connects_directly(peer, proxy_environment, no_proxy):
    with ConnectProxy() as proxy:
        proxy_environment.setenv("HTTPS_PROXY", proxy.url)
        proxy_environment.setenv("NO_PROXY", no_proxy)
        RealtimeProvider(KEY).create_session(SessionConfig())
        peer.wait_for_sent("session.updated")
    assert proxy.requests == []


def test_a_proxy_of_another_scheme_is_refused_rather_than_bypassed(mock, proxy_environment):
    mock.on("GET", realtime.PATH, realtime.Peer(), host=HOST)
    proxy_environment.setenv("HTTPS_PROXY", "socks5://user:secret@127.0.0.1:1080")
    with pytest.raises(RuntimeError) as raised:
        RealtimeProvider(KEY).create_session(SessionConfig())
    assert str(raised.value) == (OPEN_FAILED + "Proxy error: a socks5:// proxy is not supported for realtime "
                                 "sessions; use an http:// proxy")
    assert mock.requests == []


# ---- the classes --------------------------------------------------------------------------------


def test_provider_model_and_representation_never_show_the_key():
    provider = RealtimeProvider(KEY, "m'x")
    assert provider.model == "m'x"
    assert repr(provider) == "RealtimeProvider(model='m'x')"
    assert KEY not in repr(provider) and not hasattr(provider, "api_key")
    assert RealtimeProvider("").model == DEFAULT_MODEL


def test_from_env_reads_openai_api_key(monkeypatch):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    with pytest.raises(RuntimeError, match="^OPENAI_API_KEY environment variable not set$"):
        RealtimeProvider.from_env()
    monkeypatch.setenv("OPENAI_API_KEY", "")
    assert repr(RealtimeProvider.from_env()) == f"RealtimeProvider(model='{DEFAULT_MODEL}')"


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
    (lambda s: RealtimeSession(), TypeError, "^cannot create 'vantor.RealtimeSession' instances$"),
    (lambda s: s.send_text(1), TypeError, "^argument 'text': "),
    (lambda s: s.send_text(), TypeError, "missing 1 required positional argument: 'text'"),
    (lambda s: s.send_audio("abc"), TypeError, "^argument 'audio_data': Can't extract `str` to `Vec`$"),
    (lambda s: s.send_audio([1, 256]), OverflowError, None),
    (lambda s: s.send_audio(3), TypeError, "^argument 'audio_data': "),
    (lambda s: s.update_config(VadConfig()), TypeError, "^argument 'config': "),
    (lambda s: s.commit_audio(1), TypeError, "commit_audio"),
])
def test_argument_errors_send_nothing(peer, session, call, error, message):
    # The opening update is awaited first: on a busy machine it can arrive after the check below.
    assert peer.wait_for_events(1) == [SESSION_UPDATE]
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
