"""The speech-synthesis and transcription classes: the enumerations LatencyMode, AudioLanguage and
DeepgramVersion; VoiceSettings, SynthesizeOptions, SynthesisRequest, TranscribeOptions,
TranscriptionConfig and TranscriptionRequest as Python code builds them; SynthesizeResponse,
TranscribeResponse and Word with their setters; Voice. Constructors, getters, builders,
representations, argument errors, docstrings, the speech and transcription methods of both clients
(which find no provider of either kind) and create/drop cycles without leaks."""

from __future__ import annotations

import inspect
import math
import struct

import pytest

from leak_check import PAYLOAD, LeakCheck, refused
from vantor import (
    AsyncVantorClient,
    AudioLanguage,
    CompletionRequest,
    DeepgramVersion,
    InvalidRequestError,
    LatencyMode,
    ProviderNotFoundError,
    SynthesisRequest,
    SynthesizeOptions,
    SynthesizeResponse,
    TranscribeOptions,
    TranscribeResponse,
    TranscriptionConfig,
    TranscriptionRequest,
    VantorClient,
    Voice,
    VoiceSettings,
    Word,
)
from argument_kinds import check_argument_error, check_enumeration, check_enumeration_equality, Index, MODEL_FORMAT_ERROR as FORMAT

U32_MAX = 2**32 - 1
TEXT_60 = "abcdefghij" * 6


def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ---- enumerations -------------------------------------------------------------------------------

ENUMERATIONS = [
    pytest.param(LatencyMode, ["LowestLatency", "LowLatency", "Balanced", "HighQuality", "HighestQuality"],
                 "Latency mode for ElevenLabs synthesis.", id="LatencyMode"),
    pytest.param(AudioLanguage, ["English", "Spanish", "French", "German", "ChineseSimplified", "ChineseTraditional",
                                 "Japanese"], "Language for AssemblyAI transcription.", id="AudioLanguage"),
    pytest.param(DeepgramVersion, ["V1", "V3"], "Deepgram API version for selecting model features and endpoints.",
                 id="DeepgramVersion"),
]


@pytest.mark.parametrize("cls, names, doc", ENUMERATIONS)
def test_enumeration_members(cls, names, doc):
    check_enumeration(cls, names, doc)


@pytest.mark.parametrize(
    "member, other, equal",
    [
        (AudioLanguage.Japanese, 6, True),
        (DeepgramVersion.V3, 1, True),
        (DeepgramVersion.V3, 3, False),  # the second member, not version "3"
        (DeepgramVersion.V3, True, True),
        (LatencyMode.Balanced, Index(2), True),
        (LatencyMode.Balanced, 2.0, False),
        (LatencyMode.Balanced, "Balanced", False),
        (LatencyMode.Balanced, None, False),
        (LatencyMode.Balanced, 2**64, False),
        (AudioLanguage.English, DeepgramVersion.V1, False),  # same value, other enumeration
        (AudioLanguage.Spanish, LatencyMode.LowLatency, False),
    ],
)
def test_enumeration_equality(member, other, equal):
    check_enumeration_equality(member, other, equal)


@pytest.mark.parametrize(
    "check",
    [
        lambda: AudioLanguage.English < AudioLanguage.Spanish,
        lambda: LatencyMode.Balanced < LatencyMode.HighQuality,
        lambda: DeepgramVersion.V1 >= 0,
        lambda: hash(AudioLanguage.English),
        lambda: hash(LatencyMode.Balanced),
        lambda: {DeepgramVersion.V3},
        lambda: {AudioLanguage.French: 1},
    ],
    ids=["ordering", "ordering latency", "ordering with int", "hash", "hash latency", "set member", "dict key"],
)
def test_enumeration_members_are_unordered_and_unhashable(check):
    with pytest.raises(TypeError):
        check()


# ---- constructors, defaults and representations -------------------------------------------------

# (object, {attribute: value}, representation)
DEFAULTS = [
    pytest.param(VoiceSettings(), {"stability": 0.5, "similarity_boost": 0.75, "style": None,
                                   "use_speaker_boost": False},
                 "VoiceSettings(stability=0.50, similarity_boost=0.75, style=None, use_speaker_boost=false)",
                 id="VoiceSettings"),
    pytest.param(VoiceSettings(0.3, similarity_boost=1), {"stability": as_float32(0.3), "similarity_boost": 1.0},
                 "VoiceSettings(stability=0.30, similarity_boost=1.00, style=None, use_speaker_boost=false)",
                 id="VoiceSettings given"),
    pytest.param(VoiceSettings(0.125, 0.375), {},  # exact ties go to the even digit
                 "VoiceSettings(stability=0.12, similarity_boost=0.38, style=None, use_speaker_boost=false)",
                 id="VoiceSettings ties"),
    pytest.param(VoiceSettings(-7, 2), {"stability": -7.0},  # nothing is range-checked
                 "VoiceSettings(stability=-7.00, similarity_boost=2.00, style=None, use_speaker_boost=false)",
                 id="VoiceSettings out of range"),
    pytest.param(SynthesizeOptions(), {"model_id": None, "latency_mode": 2, "output_format": "mp3_44100_64"},
                 'SynthesizeOptions(model=None, latency_mode=2, output_format=Some("mp3_44100_64"))',
                 id="SynthesizeOptions"),
    pytest.param(SynthesisRequest("Hi"), {"text": "Hi", "voice_id": None, "model": None},
                 "SynthesisRequest(text='Hi...', voice_id=None, model=None)", id="SynthesisRequest"),
    pytest.param(SynthesisRequest(text=""), {"text": ""}, "SynthesisRequest(text='...', voice_id=None, model=None)",
                 id="SynthesisRequest empty"),
    pytest.param(SynthesizeResponse(), {"audio_bytes": b"", "format": "", "duration": None, "size": 0},
                 "SynthesizeResponse(format='', size=0 bytes, duration=None)", id="SynthesizeResponse"),
    pytest.param(TranscriptionRequest(b""), {"audio_bytes": b"", "model": None, "language": None},
                 "TranscriptionRequest(audio_bytes=0 bytes, model=None, language=None)", id="TranscriptionRequest"),
    pytest.param(TranscriptionRequest([1, 2, 3]), {"audio_bytes": b"\x01\x02\x03"},
                 "TranscriptionRequest(audio_bytes=3 bytes, model=None, language=None)",
                 id="TranscriptionRequest from ints"),
    pytest.param(TranscriptionRequest(audio_bytes=bytearray(b"ab")), {"audio_bytes": b"ab"},
                 "TranscriptionRequest(audio_bytes=2 bytes, model=None, language=None)",
                 id="TranscriptionRequest from bytearray"),
    pytest.param(TranscribeResponse(), {"transcript": "", "confidence": None, "words": [], "duration": None,
                                        "metadata": None, "word_count": 0},
                 "TranscribeResponse(transcript='...', confidence=None, word_count=0)", id="TranscribeResponse"),
    pytest.param(Word(), {"word": "", "start": 0.0, "end": 0.0, "confidence": 0.0, "speaker": None, "duration": 0.0},
                 "Word(word='', start=0.00, end=0.00, confidence=0.00)", id="Word"),
    pytest.param(Word("héllo", 1.5, 1.25, 0.987, U32_MAX), {"speaker": U32_MAX, "duration": -0.25},
                 "Word(word='héllo', start=1.50, end=1.25, confidence=0.99)", id="Word given"),
    pytest.param(Word(start=2, end=math.inf, confidence=-math.inf), {"start": 2.0, "end": math.inf},
                 "Word(word='', start=2.00, end=inf, confidence=-inf)", id="Word non-finite"),
    pytest.param(Word(confidence=None), {"confidence": None},
                 "Word(word='', start=0.00, end=0.00, confidence=None)", id="Word without confidence"),
    pytest.param(TranscribeOptions(), {"model": None, "smart_format": False, "diarize": False, "language": None,
                                       "punctuate": False},
                 "TranscribeOptions(model=None, smart_format=false, diarize=false, language=None, punctuate=false)",
                 id="TranscribeOptions"),
    pytest.param(TranscriptionConfig(), {"language": None, "enable_diarization": False,
                                         "enable_entity_detection": False, "enable_sentiment_analysis": False},
                 "TranscriptionConfig(language=None, diarization=false, entity_detection=false, sentiment=false)",
                 id="TranscriptionConfig"),
]


@pytest.mark.parametrize("obj, attributes, representation", DEFAULTS)
def test_constructed_objects(obj, attributes, representation):
    for name, expected in attributes.items():
        value = getattr(obj, name)
        assert value == expected and type(value) is type(expected), name
    assert repr(obj) == str(obj) == representation


def test_default_voice_settings_of_options_are_new_objects_each_read():
    options = SynthesizeOptions()
    first, second = options.voice_settings, options.voice_settings
    assert type(first) is VoiceSettings and first is not second
    assert repr(first) == repr(second) == repr(VoiceSettings())


@pytest.mark.parametrize("cls", [Voice])
def test_classes_without_a_constructor(cls):
    with pytest.raises(TypeError, match=rf"^cannot create 'vantor.{cls.__name__}' instances$"):
        cls()


# (representation of a response with that transcript, or of a request with that text)
PREVIEWS = [
    pytest.param("abc", "abc", id="short"),
    pytest.param(TEXT_60, TEXT_60[:50], id="60 characters"),
    pytest.param("x" * 50, "x" * 50, id="exactly 50"),
    pytest.param("x" * 49 + "é", "x" * 49, id="cut inside a character"),  # byte 50 is inside é
    pytest.param("x" * 48 + "é" + "y", "x" * 48 + "é", id="character ends at 50"),
    pytest.param("a'b\"c\n", "a'b\"c\n", id="no escapes"),
]


@pytest.mark.parametrize("text, shown", PREVIEWS)
def test_long_texts_are_cut_to_50_bytes(text, shown):
    response = TranscribeResponse()
    response.transcript = text
    assert repr(response) == f"TranscribeResponse(transcript='{shown}...', confidence=None, word_count=0)"
    assert repr(SynthesisRequest(text)) == f"SynthesisRequest(text='{shown}...', voice_id=None, model=None)"


# (float stored, as an optional number is shown)
NUMBERS = [
    (0.95, "Some(0.95)"),
    (1, "Some(1.0)"),
    (0.0, "Some(0.0)"),
    (-0.0, "Some(-0.0)"),
    (123456.5, "Some(123456.5)"),
    (1e15, "Some(1000000000000000.0)"),
    (1e16, "Some(1e16)"),
    (1.5e16, "Some(1.5e16)"),
    (-2.5e300, "Some(-2.5e300)"),
    (1e-4, "Some(0.0001)"),
    (1.5e-5, "Some(1.5e-5)"),
    (5e-324, "Some(5e-324)"),
    (0.1 + 0.2, "Some(0.30000000000000004)"),
    (math.nan, "Some(NaN)"),
    (math.inf, "Some(inf)"),
    (-math.inf, "Some(-inf)"),
    (None, "None"),
]


@pytest.mark.parametrize("value, shown", NUMBERS)
def test_optional_numbers_in_representations(value, shown):
    transcription = TranscribeResponse()
    transcription.confidence = value
    assert repr(transcription) == f"TranscribeResponse(transcript='...', confidence={shown}, word_count=0)"
    speech = SynthesizeResponse()
    speech.duration = value
    assert repr(speech) == f"SynthesizeResponse(format='', size=0 bytes, duration={shown})"


@pytest.mark.parametrize("style, shown", [(0.3, "Some(0.3)"), (1, "Some(1.0)"), (1e-5, "Some(1e-5)"),
                                          (2.0**60, "Some(1.1529215e18)")])
def test_style_is_shown_at_32_bits(style, shown):
    assert repr(VoiceSettings().with_style(style)).endswith(f"style={shown}, use_speaker_boost=false)")


QUOTED = [
    ('say "hi"', r'Some("say \"hi\"")'),
    ("back\\slash", r'Some("back\\slash")'),
    ("tab\tline\ncr\rnul\0", r'Some("tab\tline\ncr\rnul\0")'),
    ("bell\x07", r'Some("bell\u{7}")'),
    ("it's é", "Some(\"it's é\")"),
]


@pytest.mark.parametrize("text, shown", QUOTED)
def test_optional_texts_are_quoted_with_escapes(text, shown):
    assert repr(SynthesisRequest("x").with_voice(text)) == f"SynthesisRequest(text='x...', voice_id={shown}, model=None)"
    assert repr(TranscriptionRequest(b"").with_language(text)).endswith(f"language={shown})")
    assert repr(TranscribeOptions().with_model(text)).startswith(f"TranscribeOptions(model={shown},")
    assert repr(SynthesizeOptions().with_output_format(text)).endswith(f"output_format={shown})")


# ---- builders -----------------------------------------------------------------------------------

# (receiver, call, attribute, value read from the copy)
BUILDERS = [
    (VoiceSettings(), lambda o: o.with_style(0.3), "style", as_float32(0.3)),
    (VoiceSettings(), lambda o: o.with_style(style=2), "style", 2.0),
    (VoiceSettings(), lambda o: o.with_speaker_boost(True), "use_speaker_boost", True),
    (VoiceSettings().with_speaker_boost(True), lambda o: o.with_speaker_boost(enabled=False), "use_speaker_boost",
     False),
    (SynthesizeOptions(), lambda o: o.with_model("eleven_turbo_v2"), "model_id", "eleven_turbo_v2"),
    (SynthesizeOptions(), lambda o: o.with_latency_mode(LatencyMode.LowestLatency), "latency_mode", 0),
    (SynthesizeOptions(), lambda o: o.with_latency_mode(mode=LatencyMode.HighestQuality), "latency_mode", 4),
    (SynthesizeOptions(), lambda o: o.with_output_format(""), "output_format", ""),
    (SynthesisRequest("Hi"), lambda o: o.with_voice("pNInY14gQrG92XwBIHVr"), "voice_id", "pNInY14gQrG92XwBIHVr"),
    (SynthesisRequest("Hi"), lambda o: o.with_model(model="eleven_monolingual_v1"), "model", "eleven_monolingual_v1"),
    (TranscriptionRequest(b"\x00\xff"), lambda o: o.with_model("nova-2"), "model", "nova-2"),
    (TranscriptionRequest(b"\x00\xff"), lambda o: o.with_language(language="fr"), "language", "fr"),
    (TranscribeOptions(), lambda o: o.with_model("nova-2"), "model", "nova-2"),
    (TranscribeOptions(), lambda o: o.with_smart_format(True), "smart_format", True),
    (TranscribeOptions().with_diarize(True), lambda o: o.with_diarize(False), "diarize", False),
    (TranscribeOptions(), lambda o: o.with_language("es"), "language", "es"),
    (TranscribeOptions(), lambda o: o.with_punctuate(enabled=True), "punctuate", True),
    (TranscriptionConfig(), lambda o: o.with_language(AudioLanguage.French), "language", 2),
    (TranscriptionConfig(), lambda o: o.with_language(language=AudioLanguage.Japanese), "language", 6),
    (TranscriptionConfig(), lambda o: o.with_diarization(True), "enable_diarization", True),
    (TranscriptionConfig(), lambda o: o.with_entity_detection(True), "enable_entity_detection", True),
    (TranscriptionConfig(), lambda o: o.with_sentiment_analysis(True), "enable_sentiment_analysis", True),
]


def readable_fields(obj):
    """Every attribute of the object's class, read (new values) for comparison."""
    cls = type(obj)
    return {name: repr(getattr(obj, name)) for name, value in vars(cls).items()
            if type(value).__name__ == "getset_descriptor"}


@pytest.mark.parametrize("receiver, call, attribute, value", BUILDERS)
def test_builders_copy_and_replace_one_field(receiver, call, attribute, value):
    before = readable_fields(receiver)
    changed = call(receiver)
    assert type(changed) is type(receiver) and changed is not receiver
    read = getattr(changed, attribute)
    assert read == value and type(read) is type(value)
    assert readable_fields(receiver) == before  # the receiver is never changed
    after = readable_fields(changed)
    assert {k: v for k, v in after.items() if k != attribute} == {k: v for k, v in before.items() if k != attribute}


def test_builders_chain():
    options = SynthesizeOptions().with_voice_settings(VoiceSettings(0.1).with_speaker_boost(True)).with_model("m")
    assert repr(options.voice_settings) == \
        "VoiceSettings(stability=0.10, similarity_boost=0.75, style=None, use_speaker_boost=true)"
    assert repr(options) == 'SynthesizeOptions(model=Some("m"), latency_mode=2, output_format=Some("mp3_44100_64"))'
    assert options.latency_mode == LatencyMode.Balanced
    config = TranscriptionConfig().with_language(AudioLanguage.French).with_diarization(True)
    assert config.language == AudioLanguage.French and type(config.language) is int
    assert repr(config) == \
        "TranscriptionConfig(language=Some(French), diarization=true, entity_detection=false, sentiment=false)"
    assert repr(TranscribeOptions().with_model("nova-2")) == \
        'TranscribeOptions(model=Some("nova-2"), smart_format=false, diarize=false, language=None, punctuate=false)'
    request = TranscriptionRequest(b"abc").with_model("deepgram/nova-2").with_language("en")
    assert (request.audio_bytes, request.model, request.language) == (b"abc", "deepgram/nova-2", "en")
    assert repr(request) == 'TranscriptionRequest(audio_bytes=3 bytes, model=Some("deepgram/nova-2"), language=Some("en"))'


def test_voice_settings_given_to_options_are_copied():
    settings = VoiceSettings()
    options = SynthesizeOptions().with_voice_settings(settings=settings)
    assert options.voice_settings is not settings
    assert repr(settings.with_style(0.5)) != repr(options.voice_settings)


def test_getters_hand_out_copies():
    data = bytearray(b"audio")
    request = TranscriptionRequest(data)
    data[0] = 0
    assert request.audio_bytes == b"audio" and request.audio_bytes is not request.audio_bytes


# ---- setters ------------------------------------------------------------------------------------

# (factory, attribute, values accepted with what is read back)
SETTERS = [
    (SynthesizeResponse, "audio_bytes", [(b"0123456789", b"0123456789"), ([1, 2], b"\x01\x02"),
                                         (bytearray(b"x"), b"x")]),
    (SynthesizeResponse, "format", [("opus", "opus"), ("", "")]),
    (SynthesizeResponse, "duration", [(1.5, 1.5), (2, 2.0), (None, None)]),
    (TranscribeResponse, "transcript", [("two words", "two words")]),
    (TranscribeResponse, "confidence", [(0.5, 0.5), (1, 1.0), (None, None)]),
    (TranscribeResponse, "duration", [(3.25, 3.25), (None, None)]),
    (TranscribeResponse, "metadata", [('{"k": 1}', '{"k": 1}'), (None, None)]),
    (Word, "word", [("x", "x")]),
    (Word, "start", [(1.25, 1.25), (Index(3), 3.0)]),
    (Word, "end", [(-1, -1.0)]),
    (Word, "confidence", [(0.75, 0.75), (None, None)]),
    (Word, "speaker", [(0, 0), (U32_MAX, U32_MAX), (None, None)]),
]


@pytest.mark.parametrize("make, attribute, values", SETTERS)
def test_setters_replace_the_value_in_place(make, attribute, values):
    obj = make()
    for value, read in values:
        setattr(obj, attribute, value)
        got = getattr(obj, attribute)
        assert got == read and type(got) is type(read)


def test_size_and_word_count_follow_their_lists():
    speech = SynthesizeResponse()
    speech.audio_bytes = bytes(10)
    assert speech.size == 10
    assert repr(speech) == "SynthesizeResponse(format='', size=10 bytes, duration=None)"
    transcription = TranscribeResponse()
    transcription.transcript = "two words"
    assert transcription.word_count == 0  # the transcript's words are not counted
    transcription.words = [Word("two"), Word("words", confidence=None)]
    assert transcription.word_count == 2
    assert repr(transcription) == "TranscribeResponse(transcript='two words...', confidence=None, word_count=2)"


def test_words_are_copies_both_ways():
    response = TranscribeResponse()
    word = Word("hello", 0.5, 0.75, 0.9, 3)
    response.words = (word,)
    word.word = "changed"
    first = response.words[0]
    assert type(first) is Word and first is not response.words[0]
    first.word = "x"
    assert response.words[0].word == "hello"
    assert (first.start, first.end, first.confidence, first.speaker) == (0.5, 0.75, 0.9, 3)
    response.words = []
    assert response.words == [] and response.word_count == 0


# (factory, attribute, value refused, exception, message start)
REFUSED_SETTINGS = [
    (SynthesizeResponse, "audio_bytes", "text", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
    (SynthesizeResponse, "audio_bytes", None, TypeError, "argument 'value': "),
    (SynthesizeResponse, "audio_bytes", [256], OverflowError, None),
    (SynthesizeResponse, "format", None, TypeError, "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    (SynthesizeResponse, "duration", "1.5", TypeError, "argument 'value': "),
    (TranscribeResponse, "transcript", None, TypeError, "argument 'value': "),
    (TranscribeResponse, "confidence", "high", TypeError, "argument 'value': "),
    (TranscribeResponse, "metadata", 1, TypeError, "argument 'value': 'int' object cannot be cast as 'str'"),
    (TranscribeResponse, "words", "abc", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
    (TranscribeResponse, "words", [Word(), "w"], TypeError, "argument 'value': 'str' object cannot be cast as 'Word'"),
    (TranscribeResponse, "words", 5, TypeError, "argument 'value': 'int' object cannot be cast as 'Sequence'"),
    (Word, "word", None, TypeError, "argument 'value': "),
    (Word, "start", None, TypeError, "argument 'value': "),
    (Word, "speaker", -1, ValueError, "argument 'value': must not be negative"),
    (Word, "speaker", 2**32, OverflowError, None),
    (Word, "speaker", 1.0, TypeError, "argument 'value': "),
]


@pytest.mark.parametrize("make, attribute, value, error, message", REFUSED_SETTINGS)
def test_refused_settings_leave_the_object_unchanged(make, attribute, value, error, message):
    obj = make()
    if make is TranscribeResponse:
        obj.words = [Word("kept")]
    before = readable_fields(obj)
    with pytest.raises(error) as raised:
        setattr(obj, attribute, value)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value).startswith(message), str(raised.value)
    else:
        assert "argument" not in str(raised.value)
    assert readable_fields(obj) == before


@pytest.mark.parametrize(
    "make, attribute",
    [(make, attribute) for make, attribute, _ in SETTERS],
)
def test_settable_attributes_cannot_be_deleted(make, attribute):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(make(), attribute)


@pytest.mark.parametrize(
    "obj, attribute",
    [(SynthesizeResponse(), "size"), (TranscribeResponse(), "word_count"), (Word(), "duration"),
     (VoiceSettings(), "stability"), (SynthesizeOptions(), "latency_mode"), (SynthesisRequest("x"), "text"),
     (TranscriptionRequest(b""), "audio_bytes"), (TranscribeOptions(), "diarize"),
     (TranscriptionConfig(), "language")],
)
def test_other_attributes_are_read_only(obj, attribute):
    with pytest.raises(AttributeError):
        setattr(obj, attribute, getattr(obj, attribute))


# ---- argument errors ----------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    (lambda: TranscriptionRequest(), TypeError,
     "TranscriptionRequest.__new__() missing 1 required positional argument: 'audio_bytes'"),
    (lambda: TranscriptionRequest("audio"), TypeError, "argument 'audio_bytes': Can't extract `str` to `Vec`"),
    (lambda: TranscriptionRequest(None), TypeError, "argument 'audio_bytes': "),
    (lambda: TranscriptionRequest([1, 300]), OverflowError, None),
    (lambda: TranscriptionRequest(b"", b""), TypeError, "TranscriptionRequest.__new__() takes 1 positional argument"),
    (lambda: TranscriptionRequest(b"").with_model(None), TypeError,
     "argument 'model': 'NoneType' object cannot be cast as 'str'"),
    (lambda: TranscriptionRequest(b"").with_language(), TypeError,
     "TranscriptionRequest.with_language() missing 1 required positional argument: 'language'"),
    (lambda: SynthesisRequest(), TypeError, "SynthesisRequest.__new__() missing 1 required positional argument: 'text'"),
    (lambda: SynthesisRequest(b"x"), TypeError, "argument 'text': 'bytes' object cannot be cast as 'str'"),
    (lambda: SynthesisRequest("x", voice_id="v"), TypeError,
     "SynthesisRequest.__new__() got an unexpected keyword argument 'voice_id'"),
    (lambda: SynthesisRequest("x").with_voice(1), TypeError, "argument 'voice_id': "),
    (lambda: VoiceSettings("0.5"), TypeError, "argument 'stability': "),
    (lambda: VoiceSettings(0.5, None), TypeError, "argument 'similarity_boost': "),
    (lambda: VoiceSettings().with_style(None), TypeError, "argument 'style': "),
    (lambda: VoiceSettings().with_speaker_boost(1), TypeError, "argument 'enabled': 'int' object cannot be cast as 'bool'"),
    (lambda: SynthesizeOptions(1), TypeError, "SynthesizeOptions.__new__() takes 0 positional arguments"),
    (lambda: SynthesizeOptions().with_latency_mode(2), TypeError,
     "argument 'mode': 'int' object cannot be cast as 'LatencyMode'"),
    (lambda: SynthesizeOptions().with_latency_mode(AudioLanguage.French), TypeError,
     "argument 'mode': 'AudioLanguage' object cannot be cast as 'LatencyMode'"),
    (lambda: SynthesizeOptions().with_voice_settings(None), TypeError,
     "argument 'settings': 'NoneType' object cannot be cast as 'VoiceSettings'"),
    (lambda: SynthesizeOptions().with_model(model="m"), TypeError,
     "SynthesizeOptions.with_model() got an unexpected keyword argument 'model'"),
    (lambda: SynthesizeOptions().with_output_format(3), TypeError, "argument 'format': "),
    (lambda: TranscribeOptions().with_diarize(1), TypeError, "argument 'enabled': 'int' object cannot be cast as 'bool'"),
    (lambda: TranscribeOptions().with_model(None), TypeError, "argument 'model': "),
    (lambda: TranscribeOptions().with_language(AudioLanguage.French), TypeError,
     "argument 'language': 'AudioLanguage' object cannot be cast as 'str'"),
    (lambda: TranscriptionConfig().with_language("fr"), TypeError,
     "argument 'language': 'str' object cannot be cast as 'AudioLanguage'"),
    (lambda: TranscriptionConfig().with_language(2), TypeError,
     "argument 'language': 'int' object cannot be cast as 'AudioLanguage'"),
    (lambda: TranscriptionConfig().with_sentiment_analysis(None), TypeError, "argument 'enabled': "),
    (lambda: Word(1), TypeError, "argument 'word': 'int' object cannot be cast as 'str'"),
    (lambda: Word(start="1", end="x"), TypeError, "argument 'start': "),  # the first in signature order
    (lambda: Word(confidence="high"), TypeError, "argument 'confidence': "),
    (lambda: Word(speaker=-1), ValueError, None),
    (lambda: Word(speaker=2**32), OverflowError, None),
    (lambda: Word(speaker=1.5), TypeError, "argument 'speaker': "),
    (lambda: Word("a", 0, 0, 0, None, 1), TypeError, "Word.__new__() takes from 0 to 5 positional arguments"),
    # Sent as JSON numbers, which have no form for these.
    (lambda: VoiceSettings(stability=math.nan), ValueError,
     "argument 'stability': must be a finite number that JSON can carry, got nan"),
    (lambda: VoiceSettings(0.5, math.inf), ValueError,
     "argument 'similarity_boost': must be a finite number that JSON can carry, got inf"),
    (lambda: VoiceSettings().with_style(math.nan), ValueError,
     "argument 'style': must be a finite number that JSON can carry, got nan"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: SynthesisRequest.with_voice(TranscriptionRequest(b""), "v"), "SynthesisRequest"),
        (lambda: TranscribeResponse.word_count.__get__(Word()), "TranscribeResponse"),
        (lambda: Word.speaker.__set__(TranscribeResponse(), 1), "Word"),
        (lambda: VoiceSettings.with_style(SynthesizeOptions(), 0.1), "VoiceSettings"),
    ],
)
def test_members_applied_to_another_class(call, expected):
    # The interpreter's own descriptor check or the binding's cast error: both name the class.
    with pytest.raises(TypeError, match=rf"'(vantor\.)?{expected}'"):
        call()


# ---- docstrings and signatures ------------------------------------------------------------------

CLASS_DOCS = [
    (TranscriptionRequest, "(audio_bytes)", "Request for audio transcription."),
    (TranscribeResponse, "()", "Response from a transcription request."),
    (Word, "(word=..., start=0.0, end=0.0, confidence=0.0, speaker=None)",
     "A single word from transcription with timing and confidence."),
    (TranscribeOptions, "()", "Options for Deepgram transcription."),
    (TranscriptionConfig, "()", "Configuration for AssemblyAI transcription."),
    (VoiceSettings, "(stability=0.5, similarity_boost=0.75)", "Voice settings for ElevenLabs synthesis."),
    (SynthesisRequest, "(text)", "Request for text-to-speech synthesis."),
    (SynthesizeOptions, "()", "Options for ElevenLabs text-to-speech synthesis."),
    (SynthesizeResponse, "()", "Response from text-to-speech synthesis."),
    (Voice, None, "Information about an available voice."),
]


@pytest.mark.parametrize("cls, signature, doc", CLASS_DOCS)
def test_class_docstrings(cls, signature, doc):
    assert cls.__doc__ == doc
    assert cls.__module__ == "vantor"
    assert cls.__text_signature__ == signature


METHOD_DOCS = [
    (TranscribeOptions.with_model, "(self, /, model)",
     'Set the Deepgram model to use.\n\nArgs:\n    model: Model name (e.g., "nova-3" or "nova-2").\n\n'
     "Returns:\n    Self for method chaining."),
    (TranscribeOptions.with_smart_format, "(self, /, enabled)",
     "Enable smart formatting for better punctuation and capitalization."),
    (TranscribeOptions.with_diarize, "(self, /, enabled)", "Enable speaker diarization to identify different speakers."),
    (TranscribeOptions.with_language, "(self, /, language)",
     'Set the language of the audio.\n\nArgs:\n    language: Language code (e.g., "en", "es", "fr").'),
    (TranscribeOptions.with_punctuate, "(self, /, enabled)", "Enable automatic punctuation addition."),
    (TranscriptionConfig.with_language, "(self, /, language)", "Set the language for transcription."),
    (TranscriptionConfig.with_diarization, "(self, /, enabled)", "Enable speaker diarization."),
    (TranscriptionConfig.with_entity_detection, "(self, /, enabled)", "Enable entity detection."),
    (TranscriptionConfig.with_sentiment_analysis, "(self, /, enabled)", "Enable sentiment analysis."),
    (TranscriptionRequest.with_model, "(self, /, model)", None),
    (TranscriptionRequest.with_language, "(self, /, language)", None),
    (VoiceSettings.with_style, "(self, /, style)", "Set the style parameter (0.0-1.0) for stylization of speech."),
    (VoiceSettings.with_speaker_boost, "(self, /, enabled)",
     "Enable speaker boost for more consistent voice characteristics."),
    (SynthesisRequest.with_voice, "(self, /, voice_id)", None),
    (SynthesisRequest.with_model, "(self, /, model)", None),
    (SynthesizeOptions.with_model, "(self, /, model_id)", "Set the ElevenLabs model to use."),
    (SynthesizeOptions.with_voice_settings, "(self, /, settings)", "Set voice settings for the synthesis."),
    (SynthesizeOptions.with_latency_mode, "(self, /, mode)", "Set the latency mode for the synthesis."),
    (SynthesizeOptions.with_output_format, "(self, /, format)", "Set the output audio format."),
]


@pytest.mark.parametrize("member, signature, doc", METHOD_DOCS)
def test_method_docstrings(member, signature, doc):
    assert member.__doc__ == doc
    assert str(inspect.signature(member)) == signature


@pytest.mark.parametrize(
    "cls, docs",
    [
        (TranscribeResponse, {"transcript": "The complete transcribed text.",
                              "confidence": "Overall confidence score for the transcription.",
                              "words": "Word-level details including timing and confidence.",
                              "duration": "Duration of the audio in seconds.",
                              "metadata": "Metadata from the transcription.",
                              "word_count": "Number of words in the transcription."}),
        (Word, {"word": None, "start": None, "end": None, "confidence": None, "speaker": None,
                "duration": "Duration of this word in seconds."}),
        (SynthesizeResponse, {"audio_bytes": "The synthesized audio data as bytes.",
                              "format": 'The audio format (e.g., "mp3").',
                              "duration": "Estimated duration of the audio in seconds (if available).",
                              "size": "Size of the audio in bytes."}),
        (Voice, {"voice_id": "Unique identifier for this voice.", "name": "Human-readable name of the voice.",
                 "category": 'Category of the voice (e.g., "premade").',
                 "description": "Description of the voice characteristics."}),
        (TranscriptionRequest, {"audio_bytes": None, "model": None, "language": None}),
        (TranscribeOptions, {"model": None, "smart_format": None, "diarize": None, "language": None,
                             "punctuate": None}),
        (TranscriptionConfig, {"language": None, "enable_diarization": None, "enable_entity_detection": None,
                               "enable_sentiment_analysis": None}),
        (VoiceSettings, {"stability": None, "similarity_boost": None, "style": None, "use_speaker_boost": None}),
        (SynthesisRequest, {"text": None, "voice_id": None, "model": None}),
        (SynthesizeOptions, {"model_id": None, "voice_settings": None, "latency_mode": None, "output_format": None}),
    ],
)
def test_attributes_in_declaration_order_with_their_docstrings(cls, docs):
    descriptors = {name: value for name, value in vars(cls).items() if type(value).__name__ == "getset_descriptor"}
    assert list(descriptors) == list(docs)
    assert {name: d.__doc__ for name, d in descriptors.items()} == docs


# ---- the clients' speech and transcription methods ----------------------------------------------

CLIENTS = [VantorClient, AsyncVantorClient]


def make(cls):
    return cls(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


async def call(client, method, *args, **kwargs):
    """The method's result: waited for by the blocking client, awaited from the asyncio one."""
    result = getattr(client, method)(*args, **kwargs)
    return await result if isinstance(client, AsyncVantorClient) else result


# (method, arguments after the request-less ones, request, exception, message)
ROUTING = [
    ("transcribe_audio", [], TranscriptionRequest(b"RIFF"), ProviderNotFoundError,
     "Transcription provider 'deepgram' not configured. Available providers: []"),
    ("transcribe_audio", [], TranscriptionRequest(b"").with_model("assemblyai/best").with_language("fr"),
     ProviderNotFoundError, "Transcription provider 'assemblyai' not configured. Available providers: []"),
    ("transcribe_audio", [], TranscriptionRequest(b"").with_model("nova-3"), InvalidRequestError, FORMAT + "nova-3"),
    ("transcribe_audio", [], TranscriptionRequest(b"").with_model("my-stt/nova-3"), InvalidRequestError,
     FORMAT + "my-stt/nova-3"),
    ("transcribe_audio", [], TranscriptionRequest(b"").with_model("openai/whisper-1"), ProviderNotFoundError,
     "Transcription provider 'openai' not configured. Available providers: []"),  # chat only
    ("transcribe_audio_with_provider", ["deepgram"], TranscriptionRequest(b""), ProviderNotFoundError, "deepgram"),
    ("transcribe_audio_with_provider", ["openai"], TranscriptionRequest(b"").with_model("nova-3"),
     ProviderNotFoundError, "openai"),  # the model is never looked at
    ("transcribe_audio_with_provider", [""], TranscriptionRequest(b""), ProviderNotFoundError, ""),
    ("synthesize_speech", [], SynthesisRequest("Hello"), ProviderNotFoundError,
     "Speech provider 'elevenlabs' not configured. Available providers: []"),
    ("synthesize_speech", [], SynthesisRequest("").with_model("tts"), InvalidRequestError, FORMAT + "tts"),
    ("synthesize_speech", [], SynthesisRequest("x").with_model("openai/tts-1").with_voice("alloy"),
     ProviderNotFoundError, "Speech provider 'openai' not configured. Available providers: []"),
    ("synthesize_speech_with_provider", ["Elevenlabs"], SynthesisRequest("Hello"), ProviderNotFoundError,
     "Elevenlabs"),
]


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize("method, names, request_, error, message", ROUTING)
async def test_calls_find_no_provider_and_send_nothing(mock, cls, method, names, request_, error, message):
    before = repr(request_)
    with pytest.raises(error) as raised:
        await call(make(cls), method, *names, request_)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert mock.requests == []
    assert repr(request_) == before  # the defaults never reach the Python request


@pytest.mark.parametrize("cls", CLIENTS)
async def test_arguments_by_keyword(mock, cls):
    with pytest.raises(ProviderNotFoundError, match="^deepgram$"):
        await call(make(cls), "transcribe_audio_with_provider", request=TranscriptionRequest(b""),
                   provider_name="deepgram")
    with pytest.raises(ProviderNotFoundError, match="^Speech provider 'elevenlabs'"):
        await call(make(cls), "synthesize_speech", request=SynthesisRequest("x"))


@pytest.mark.parametrize("cls", CLIENTS)
@pytest.mark.parametrize(
    "method, args, kwargs, message",
    [
        ("transcribe_audio", [b"audio"], {}, "argument 'request': 'bytes' object cannot be cast as 'TranscriptionRequest'"),
        ("transcribe_audio", [SynthesisRequest("x")], {},
         "argument 'request': 'SynthesisRequest' object cannot be cast as 'TranscriptionRequest'"),
        ("transcribe_audio_with_provider", [1, TranscriptionRequest(b"")], {},
         "argument 'provider_name': 'int' object cannot be cast as 'str'"),
        ("transcribe_audio_with_provider", ["deepgram", None], {},
         "argument 'request': 'NoneType' object cannot be cast as 'TranscriptionRequest'"),
        ("synthesize_speech", [CompletionRequest("openai/gpt-4o", [])], {},
         "argument 'request': 'CompletionRequest' object cannot be cast as 'SynthesisRequest'"),
        ("synthesize_speech_with_provider", [None, None], {},
         "argument 'provider_name': 'NoneType' object cannot be cast as 'str'"),  # the first one is reported
        ("synthesize_speech", [], {}, "{cls}.synthesize_speech() missing 1 required positional argument: 'request'"),
        ("synthesize_speech", [SynthesisRequest("x")], {"options": SynthesizeOptions()},
         "{cls}.synthesize_speech() got an unexpected keyword argument 'options'"),
        ("transcribe_audio_with_provider", ["deepgram"], {},
         "{cls}.transcribe_audio_with_provider() missing 1 required positional argument: 'request'"),
    ],
)
def test_argument_errors_are_raised_by_the_call(mock, cls, method, args, kwargs, message):
    client = make(cls)  # no event loop needed: nothing is started
    check_argument_error(lambda: getattr(client, method)(*args, **kwargs), TypeError,
                         message.format(cls=cls.__name__), match="whole")
    assert mock.requests == []


@pytest.mark.parametrize("cls", CLIENTS)
def test_no_speech_or_transcription_provider_is_registered(cls):
    client = make(cls)
    assert client.speech_providers() == [] and client.transcription_providers() == []


UNSERVED = "Note: no provider of this library serves this call yet, so it raises\nProviderNotFoundError.\n\n"
SYNC_DOCS = {
    "synthesize_speech": (
        "Synthesize text to speech.\n\n" + UNSERVED +
        "Converts text to speech audio using various providers (ElevenLabs, AssemblyAI).\n\n"
        "Args:\n    request: The synthesis request with text and voice options\n"
        "    options: Optional synthesis options (latency mode, voice settings, etc.)\n\n"
        "Returns:\n    SynthesizeResponse: The synthesized audio as bytes\n\n"
        "Raises:\n    VantorError: If the request fails"),
    "synthesize_speech_with_provider": (
        "Synthesize speech with a specific provider.\n\n"
        'Args:\n    provider_name: Name of the speech provider (e.g., "elevenlabs", "openai")\n'
        "    request: The synthesis request with text and voice options\n\n"
        "Returns:\n    SynthesizeResponse: The synthesized audio as bytes"),
    "transcribe_audio": (
        "Transcribe audio to text.\n\n" + UNSERVED +
        "Converts speech audio to text using various providers (Deepgram, AssemblyAI).\n\n"
        "Args:\n    request: The transcription request with audio bytes and options\n\n"
        "Returns:\n    TranscribeResponse: The transcribed text with word-level details\n\n"
        "Raises:\n    VantorError: If the request fails"),
    "transcribe_audio_with_provider": (
        "Transcribe audio with a specific provider.\n\n"
        'Args:\n    provider_name: Name of the transcription provider (e.g., "deepgram", "assemblyai")\n'
        "    request: The transcription request with audio bytes and options\n\n"
        "Returns:\n    TranscribeResponse: The transcribed text with word-level details"),
}

RAISES = "\n\nRaises:\n    ProviderNotFoundError: If the provider is not configured\n    VantorError: If the request fails"
ASYNC_DOCS = {
    "transcribe_audio": "Transcribe audio to text (async).\n\n" + UNSERVED + "Args:\n    request: TranscriptionRequest with audio data"
                        "\n\nReturns:\n    TranscribeResponse with transcript text",
    "transcribe_audio_with_provider": "Transcribe audio to text with a specific provider (async).\n\n"
                                      "Args:\n    provider_name: Name of the provider to use\n"
                                      "    request: TranscriptionRequest with audio data\n\n"
                                      "Returns:\n    TranscribeResponse with transcript text" + RAISES,
    "synthesize_speech": "Synthesize text to speech (async).\n\n" + UNSERVED +
                         "Args:\n    request: SynthesisRequest with text and voice settings\n\n"
                         "Returns:\n    SynthesizeResponse with audio data",
    "synthesize_speech_with_provider": "Synthesize text to speech with a specific provider (async).\n\n"
                                       "Args:\n    provider_name: Name of the provider to use\n"
                                       "    request: SynthesisRequest with text and voice settings\n\n"
                                       "Returns:\n    SynthesizeResponse with audio data" + RAISES,
}


@pytest.mark.parametrize("cls, docs", [(VantorClient, SYNC_DOCS), (AsyncVantorClient, ASYNC_DOCS)])
def test_client_method_docstrings_and_signatures(cls, docs):
    for name, doc in docs.items():
        method = getattr(cls, name)
        assert method.__doc__ == doc, name
        expected = "($self, provider_name, request)" if name.endswith("_with_provider") else "($self, request)"
        assert method.__text_signature__ == expected


# ---- create/drop cycles -------------------------------------------------------------------------

AUDIO = PAYLOAD.encode()
AUDIO_INTS = list(AUDIO[:64])
BAD_WORDS = [Word(PAYLOAD), PAYLOAD]
LEAKS = LeakCheck(
    [LatencyMode, VoiceSettings, SynthesizeOptions, Voice, SynthesizeResponse, SynthesisRequest, DeepgramVersion,
     TranscribeOptions, Word, TranscribeResponse, AudioLanguage, TranscriptionConfig, TranscriptionRequest],
    [PAYLOAD, AUDIO, AUDIO_INTS, BAD_WORDS],
)


def speech_cycle():
    settings = VoiceSettings(0.1, 0.2).with_style(0.3).with_speaker_boost(True)
    options = SynthesizeOptions().with_model(PAYLOAD).with_voice_settings(settings)
    options = options.with_latency_mode(LatencyMode.HighQuality).with_output_format(PAYLOAD)
    options.voice_settings, options.model_id, repr(options), repr(settings)
    request = SynthesisRequest(PAYLOAD).with_voice(PAYLOAD).with_model(PAYLOAD)
    request.text, request.voice_id, repr(request)
    response = SynthesizeResponse()
    response.audio_bytes = AUDIO
    response.format = PAYLOAD
    response.duration = 1.5
    response.audio_bytes, response.format, response.size, repr(response)


def transcription_cycle():
    request = TranscriptionRequest(AUDIO).with_model(PAYLOAD).with_language(PAYLOAD)
    request.audio_bytes, request.model, repr(request), TranscriptionRequest(AUDIO_INTS).audio_bytes
    word = Word(PAYLOAD, 1, 2, None, 7)
    word.word = PAYLOAD
    word.confidence = 0.5
    response = TranscribeResponse()
    response.transcript = PAYLOAD
    response.metadata = PAYLOAD
    response.words = [word, word]
    response.words, response.word_count, repr(response), repr(word)
    options = TranscribeOptions().with_model(PAYLOAD).with_language(PAYLOAD).with_diarize(True)
    config = TranscriptionConfig().with_language(AudioLanguage.German).with_sentiment_analysis(True)
    repr(options), repr(config), config.language == AudioLanguage.German, int(DeepgramVersion.V3)


CYCLES = {
    "speech": speech_cycle,
    "transcription": transcription_cycle,
    # Failures part-way through a conversion must release what was already made.
    "refused_word_list": lambda: refused(TypeError, lambda: setattr(TranscribeResponse(), "words", BAD_WORDS)),
    "refused_late_argument": lambda: refused(TypeError, lambda: Word(PAYLOAD, 0, 0, "x")),
    "refused_audio": lambda: refused(OverflowError, lambda: TranscriptionRequest(AUDIO_INTS + [256])),
    "refused_mode": lambda: refused(TypeError, lambda: SynthesizeOptions().with_latency_mode(PAYLOAD)),
}


@pytest.mark.parametrize("cycle", CYCLES.values(), ids=CYCLES.keys())
def test_no_leak_in_audio_classes(cycle):
    LEAKS.assert_no_leak(cycle)


def test_no_leak_in_client_calls():
    client = make(VantorClient)
    request = TranscriptionRequest(AUDIO).with_language(PAYLOAD)
    speech = SynthesisRequest(PAYLOAD)

    def cycle():
        refused(ProviderNotFoundError, lambda: client.transcribe_audio(request))
        refused(ProviderNotFoundError, lambda: client.synthesize_speech_with_provider(PAYLOAD, speech))

    LEAKS.assert_no_leak(cycle, cycles=20_000)


def test_the_detectors_see_a_real_leak():
    LEAKS.assert_sees_a_leak(lambda: TranscriptionRequest(AUDIO + b"x"), TranscriptionRequest)
