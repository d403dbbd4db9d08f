"""The realtime session configuration classes VadConfig and SessionConfig: constructors and
presets, getters that hand out copies, copying builders, setters, representations, docstrings,
argument errors and create/drop cycles without leaks."""

from __future__ import annotations

import pytest

from vantor import SessionConfig, VadConfig
from argument_kinds import Index
from leak_check import PAYLOAD, LeakCheck, refused

U32_MAX = 2**32 - 1

DEFAULTS = {
    "model": None,
    "modalities": ["text-and-audio"],
    "instructions": None,
    "voice": "alloy",
    "input_audio_format": "pcm16",
    "output_audio_format": "pcm16",
    "max_response_output_tokens": 4096,
    "tool_choice": None,
    "temperature": None,
}
DEFAULT_REPR = "SessionConfig(modalities=[\"text-and-audio\"], voice='alloy', input_format='pcm16', output_format='pcm16')"


def vad_fields(vad):
    return None if vad is None else (vad.silence_duration_ms, vad.threshold)


# ---- construction -------------------------------------------------------------------------------


@pytest.mark.parametrize("make, vad", [
    pytest.param(SessionConfig, (500, None), id="constructor"),
    pytest.param(SessionConfig.text_only, None, id="text_only"),
    pytest.param(SessionConfig.audio_only, (500, None), id="audio_only"),
])
def test_configurations_start_from_the_defaults(make, vad):
    config = make()
    expected = dict(DEFAULTS)
    if make is SessionConfig.text_only:
        expected["modalities"] = ["text-only"]
    if make is SessionConfig.audio_only:
        expected["modalities"] = ["audio-only"]
    assert {name: getattr(config, name) for name in expected} == expected
    assert vad_fields(config.voice_activity_detection) == vad


@pytest.mark.parametrize("make, fields, shown", [
    (lambda: VadConfig(), (500, None), "VadConfig(silence_duration_ms=500, threshold=None)"),
    (VadConfig.default_config, (500, None), "VadConfig(silence_duration_ms=500, threshold=None)"),
    (lambda: VadConfig(800, 0.5), (800, 0.5), "VadConfig(silence_duration_ms=800, threshold=Some(0.5))"),
    (lambda: VadConfig(threshold=0.7), (500, 0.699999988079071), "VadConfig(silence_duration_ms=500, threshold=Some(0.7))"),
    (lambda: VadConfig(threshold=3), (500, 3.0), "VadConfig(silence_duration_ms=500, threshold=Some(3.0))"),
    (lambda: VadConfig(Index(0), 1e-5), (0, 9.999999747378752e-06), "VadConfig(silence_duration_ms=0, threshold=Some(1e-5))"),
    (lambda: VadConfig(U32_MAX, None), (U32_MAX, None), f"VadConfig(silence_duration_ms={U32_MAX}, threshold=None)"),
])
def test_vad_configurations(make, fields, shown):
    vad = make()
    assert vad_fields(vad) == fields
    assert repr(vad) == shown


def test_session_representation_shows_modalities_quoted_and_the_three_texts_as_they_are():
    assert repr(SessionConfig()) == DEFAULT_REPR
    config = SessionConfig().with_modalities(["a\"b\\", "é\t\n\0\x01"]).with_voice("it's").with_input_audio_format("x\"y")
    assert repr(config) == ("SessionConfig(modalities=[\"a\\\"b\\\\\", \"é\\t\\n\\0\\u{1}\"], voice='it's', "
                            "input_format='x\"y', output_format='pcm16')")
    assert repr(SessionConfig().with_modalities([])).startswith("SessionConfig(modalities=[], voice='alloy'")


# ---- builders and attributes --------------------------------------------------------------------


@pytest.mark.parametrize("call, attribute, value", [
    (lambda c: c.with_model("gpt-4o-realtime-preview"), "model", "gpt-4o-realtime-preview"),
    (lambda c: c.with_modalities(("text-only", "x")), "modalities", ["text-only", "x"]),
    (lambda c: c.with_instructions("Be brief."), "instructions", "Be brief."),
    (lambda c: c.with_voice("echo"), "voice", "echo"),
    (lambda c: c.with_input_audio_format("g711_ulaw"), "input_audio_format", "g711_ulaw"),
    (lambda c: c.with_output_audio_format("robot"), "output_audio_format", "robot"),
    (lambda c: c.with_max_tokens(0), "max_response_output_tokens", 0),
    (lambda c: c.with_max_tokens(U32_MAX), "max_response_output_tokens", U32_MAX),
    (lambda c: c.with_tool_choice("auto"), "tool_choice", "auto"),
    (lambda c: c.with_temperature(7.5), "temperature", 7.5),
    (lambda c: c.with_temperature(0.1), "temperature", 0.10000000149011612),
    (lambda c: c.with_temperature(Index(2)), "temperature", 2.0),
])
def test_builders_copy_and_set_one_field(call, attribute, value):
    original = SessionConfig()
    changed = call(original)
    assert type(changed) is SessionConfig and changed is not original
    assert getattr(changed, attribute) == value
    assert getattr(original, attribute) == DEFAULTS[attribute]


def test_vad_builders_copy_the_record():
    vad = VadConfig(800, 0.25)
    config = SessionConfig().with_vad(vad)
    vad.silence_duration_ms = 1
    assert vad_fields(config.voice_activity_detection) == (800, 0.25)
    assert config.without_vad().voice_activity_detection is None
    assert vad_fields(config.voice_activity_detection) == (800, 0.25)


def test_getters_hand_out_copies_that_must_be_assigned_back():
    config = SessionConfig()
    config.modalities.append("x")
    vad = config.voice_activity_detection
    vad.silence_duration_ms = 900
    assert config.modalities == ["text-and-audio"]
    assert config.voice_activity_detection.silence_duration_ms == 500
    assert config.voice_activity_detection is not config.voice_activity_detection
    config.voice_activity_detection = vad
    assert config.voice_activity_detection.silence_duration_ms == 900


@pytest.mark.parametrize("attribute, value, read", [
    ("model", "m", "m"), ("model", None, None),
    ("modalities", ("a", "b"), ["a", "b"]),
    ("instructions", "i", "i"), ("instructions", None, None),
    ("voice", "robot", "robot"),
    ("input_audio_format", "f", "f"), ("output_audio_format", "g", "g"),
    ("voice_activity_detection", None, None),
    ("max_response_output_tokens", None, None), ("max_response_output_tokens", 7, 7),
    ("tool_choice", "none", "none"),
    ("temperature", 0.5, 0.5), ("temperature", None, None),
])
def test_session_setters_replace_the_value(attribute, value, read):
    config = SessionConfig()
    setattr(config, attribute, value)
    assert getattr(config, attribute) == read


@pytest.mark.parametrize("attribute, value, read", [
    ("silence_duration_ms", 20, 20), ("threshold", 0.5, 0.5), ("threshold", None, None),
])
def test_vad_setters_replace_the_value(attribute, value, read):
    vad = VadConfig(threshold=0.25)
    setattr(vad, attribute, value)
    assert getattr(vad, attribute) == read


@pytest.mark.parametrize("obj, attribute, value, error, message", [
    (SessionConfig(), "voice", None, TypeError, "argument 'value'"),
    (SessionConfig(), "modalities", "text-only", TypeError, "Can't extract `str` to `Vec`"),
    (SessionConfig(), "modalities", ["a", 1], TypeError, "argument 'value'"),
    (SessionConfig(), "voice_activity_detection", 3, TypeError, "cannot be cast as 'VadConfig'"),
    (SessionConfig(), "max_response_output_tokens", -1, ValueError, None),
    (SessionConfig(), "max_response_output_tokens", 2**32, OverflowError, "out of range integral type conversion attempted"),
    (SessionConfig(), "temperature", "hot", TypeError, "argument 'value'"),
    (SessionConfig(), "temperature", float("nan"), ValueError, "argument 'value': must be a finite number that JSON can carry"),
    (VadConfig(), "threshold", float("inf"), ValueError, "argument 'value': must be a finite number that JSON can carry"),
    (VadConfig(), "silence_duration_ms", None, TypeError, "argument 'value'"),
    (VadConfig(), "threshold", "x", TypeError, "argument 'value'"),
])
def test_refused_assignments_leave_the_object_unchanged(obj, attribute, value, error, message):
    before = repr(getattr(obj, attribute))
    with pytest.raises(error, match=message):
        setattr(obj, attribute, value)
    assert repr(getattr(obj, attribute)) == before


@pytest.mark.parametrize("obj, attribute", [
    *[(SessionConfig(), name) for name in [*DEFAULTS, "voice_activity_detection"]],
    (VadConfig(), "silence_duration_ms"), (VadConfig(), "threshold"),
])
def test_attributes_cannot_be_deleted(obj, attribute):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(obj, attribute)


# ---- argument errors ----------------------------------------------------------------------------


@pytest.mark.parametrize("call, error, message", [
    (lambda: SessionConfig().with_model(None), TypeError, "^argument 'model': "),
    (lambda: SessionConfig().with_voice(1), TypeError, "^argument 'voice': "),
    (lambda: SessionConfig().with_modalities("text-only"), TypeError, "^argument 'modalities': Can't extract `str` to `Vec`$"),
    (lambda: SessionConfig().with_vad(SessionConfig()), TypeError, "^argument 'vad': 'SessionConfig' object cannot be cast as 'VadConfig'$"),
    (lambda: SessionConfig().with_vad(None), TypeError, "^argument 'vad': "),
    (lambda: SessionConfig().with_temperature("warm"), TypeError, "^argument 'temperature': "),
    (lambda: SessionConfig().with_temperature(None), TypeError, "^argument 'temperature': "),
    (lambda: SessionConfig().with_temperature(float("inf")), ValueError,
     "^argument 'temperature': must be a finite number that JSON can carry, got inf$"),
    (lambda: SessionConfig().with_max_tokens(-1), ValueError, None),
    (lambda: SessionConfig().with_max_tokens(2**32), OverflowError, "^out of range integral type conversion attempted$"),
    (lambda: SessionConfig().with_max_tokens(1.5), TypeError, "^argument 'max_tokens': "),
    (lambda: SessionConfig().with_voice(), TypeError, r"^SessionConfig\.with_voice\(\) missing 1 required positional argument: 'voice'$"),
    (lambda: SessionConfig().with_voice("a", "b"), TypeError, r"^SessionConfig\.with_voice\(\)"),
    (lambda: SessionConfig().without_vad(1), TypeError, "without_vad"),
    (lambda: SessionConfig(1), TypeError, r"^SessionConfig\.__new__\(\)"),
    (lambda: SessionConfig(model="m"), TypeError, r"^SessionConfig\.__new__\(\) got an unexpected keyword argument 'model'$"),
    (lambda: VadConfig(1, 0.5, 2), TypeError, r"^VadConfig\.__new__\(\)"),
    (lambda: VadConfig(silence=1), TypeError, r"^VadConfig\.__new__\(\) got an unexpected keyword argument 'silence'$"),
    (lambda: VadConfig(silence_duration_ms=None), TypeError, "^argument 'silence_duration_ms': "),
    (lambda: VadConfig(-1), ValueError, None),
    (lambda: VadConfig(threshold="high"), TypeError, "^argument 'threshold': "),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


# ---- docstrings ---------------------------------------------------------------------------------


def test_class_docstrings():
    assert VadConfig.__doc__ == ("Voice Activity Detection configuration.\n\n"
                                 "Controls how the Realtime API detects when the user has stopped speaking.")
    assert VadConfig.__text_signature__ == "(silence_duration_ms=500, threshold=None)"
    assert SessionConfig.__doc__ == ("Configuration for a realtime session.\n\n"
                                     "Configures the behavior of the OpenAI Realtime API session including\n"
                                     "modality, voice, audio format, and VAD settings.")
    assert SessionConfig.__text_signature__ == "()"


@pytest.mark.parametrize("member, signature, doc", [
    (VadConfig.default_config, "()", "Create default VAD configuration."),
    (SessionConfig.with_model, "($self, model)", "Set the model."),
    (SessionConfig.with_input_audio_format, "($self, format)", "Set the input audio format."),
    (SessionConfig.with_vad, "($self, vad)", "Set the VAD configuration."),
    (SessionConfig.without_vad, "($self)", "Disable VAD."),
    (SessionConfig.with_max_tokens, "($self, max_tokens)", "Set the maximum output tokens."),
    (SessionConfig.text_only, "()", "Create a text-only configuration."),
    (SessionConfig.audio_only, "()", "Create an audio-only configuration."),
])
def test_method_docstrings(member, signature, doc):
    assert member.__text_signature__ == signature
    assert member.__doc__ == doc


def test_attribute_docstrings():
    assert SessionConfig.voice.__doc__ == "Voice to use for audio output: \"alloy\", \"echo\", \"shimmer\""
    assert SessionConfig.model.__doc__ == "Voice model to use (e.g., \"gpt-4o-realtime-preview\")"
    assert SessionConfig.voice_activity_detection.__doc__ == "Voice activity detection (VAD) configuration"
    assert VadConfig.silence_duration_ms.__doc__ == "Silence duration in milliseconds to trigger end-of-turn (default: 500)"
    assert VadConfig.threshold.__doc__ == "Threshold for voice detection (0.0 to 1.0)"


# ---- create/drop cycles -------------------------------------------------------------------------

TEXTS = [PAYLOAD, PAYLOAD]
LEAKS = LeakCheck([SessionConfig, VadConfig], [PAYLOAD, TEXTS])
SETTABLE = SessionConfig()


def configuration_cycle():
    config = SessionConfig().with_model(PAYLOAD).with_modalities(TEXTS).with_instructions(PAYLOAD)
    config = config.with_voice(PAYLOAD).with_vad(VadConfig(1, 0.5)).with_temperature(0.5).without_vad()
    SETTABLE.voice_activity_detection = VadConfig.default_config()
    SETTABLE.modalities = TEXTS
    SETTABLE.instructions = PAYLOAD
    SETTABLE.voice_activity_detection.threshold, SETTABLE.modalities, SETTABLE.instructions, repr(SETTABLE)
    repr(config), repr(SessionConfig.text_only()), repr(SessionConfig.audio_only().voice_activity_detection)


def failing_cycle():
    refused(TypeError, lambda: SETTABLE.with_modalities([PAYLOAD, 1]))
    refused(TypeError, lambda: SETTABLE.with_vad(PAYLOAD))
    refused(TypeError, lambda: setattr(SETTABLE, "modalities", [PAYLOAD, None]))


@pytest.mark.parametrize("cycle", [configuration_cycle, failing_cycle], ids=["builders", "failures"])
def test_create_drop_cycles_leak_nothing(cycle):
    LEAKS.assert_no_leak(cycle, cycles=20_000)
