"""The image and video classes: the enumerations ImageSize, ImageQuality, ImageStyle, ImageFormat
and VideoModel; ImageGenerationRequest, GeneratedImage and ImageGenerationResponse;
VideoGenerationOptions, VideoGenerationRequest and VideoGenerationResponse: constructors, builders,
getters and setters, representations, argument errors, docstrings; the image and video methods of
both clients, which no provider of this system serves, so that each ends in its routing error
without sending anything; and create/drop cycles without leaks."""

from __future__ import annotations

import asyncio
import inspect
import math

import pytest

from leak_check import PAYLOAD, LeakCheck, refused
from vantor import (
    AsyncVantorClient,
    GeneratedImage,
    ImageFormat,
    ImageGenerationRequest,
    ImageGenerationResponse,
    ImageQuality,
    ImageSize,
    ImageStyle,
    InvalidRequestError,
    ProviderNotFoundError,
    VantorClient,
    VideoGenerationOptions,
    VideoGenerationRequest,
    VideoGenerationResponse,
    VideoModel,
)
from argument_kinds import check_argument_error, check_enumeration, check_enumeration_equality, Index, MODEL_FORMAT_ERROR as FORMAT

MODEL = "openai/dall-e-3"
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1


def image_request_repr(model, prompt, n="None", size="None", quality="None", style="None"):
    return (f"ImageGenerationRequest(model='{model}', prompt='{prompt}', n={n}, size={size}, quality={quality}, "
            f"style={style})")


# ---- enumerations -------------------------------------------------------------------------------

ENUMERATIONS = [
    pytest.param(ImageSize, ["Square256", "Square512", "Square1024", "Portrait1024x1792", "Landscape1792x1024"],
                 "Image size options.", id="ImageSize"),
    pytest.param(ImageQuality, ["Standard", "Hd"], "Image quality options.", id="ImageQuality"),
    pytest.param(ImageStyle, ["Natural", "Vivid"], "Image style options (DALL-E 3 only).", id="ImageStyle"),
    pytest.param(ImageFormat, ["Url", "B64Json"], "Response format for generated images.", id="ImageFormat"),
    pytest.param(VideoModel, ["RunwayGen45", "Kling20", "Pika10", "HailuoMini", "LeonardoUltra"],
                 "Video generation models supported by Runware.", id="VideoModel"),
]


@pytest.mark.parametrize("cls, names, doc", ENUMERATIONS)
def test_enumeration_members(cls, names, doc):
    check_enumeration(cls, names, doc)


@pytest.mark.parametrize(
    "member, other, equal",
    [
        (ImageSize.Square1024, 2, True),
        (ImageStyle.Vivid, True, True),
        (ImageQuality.Hd, ImageQuality.Standard, False),
        (ImageFormat.Url, ImageStyle.Natural, False),  # same value, other enumeration
        (VideoModel.Pika10, 2, True),
        (VideoModel.Pika10, Index(2), True),
        (VideoModel.Pika10, ImageSize.Square1024, False),
        (VideoModel.Kling20, 1.0, False),  # a float has no integer-index conversion
        (VideoModel.Kling20, "1", False),
        (VideoModel.RunwayGen45, None, False),
        (ImageSize.Square256, 2**64, False),  # beyond 64 bits: not an integer to compare with, and no error
    ],
)
def test_enumeration_equality(member, other, equal):
    check_enumeration_equality(member, other, equal)


@pytest.mark.parametrize(
    "check",
    [
        lambda: ImageSize.Square256 < ImageSize.Square512,
        lambda: ImageQuality.Hd >= 0,
        lambda: VideoModel.Kling20 > VideoModel.RunwayGen45,
        lambda: hash(VideoModel.Kling20),
        lambda: {ImageStyle.Vivid},
        lambda: {ImageFormat.Url: 1},
    ],
    ids=["ordering", "ordering with int", "video ordering", "hash", "set member", "dict key"],
)
def test_enumeration_members_are_unordered_and_unhashable(check):
    with pytest.raises(TypeError):
        check()


@pytest.mark.parametrize(
    "size, dimensions",
    [
        (ImageSize.Square256, (256, 256)),
        (ImageSize.Square512, (512, 512)),
        (ImageSize.Square1024, (1024, 1024)),
        (ImageSize.Portrait1024x1792, (1024, 1792)),
        (ImageSize.Landscape1792x1024, (1792, 1024)),
    ],
)
def test_image_size_dimensions(size, dimensions):
    assert size.dimensions() == dimensions
    assert type(size.dimensions()) is tuple and size.dimensions() is not size.dimensions()


# ---- ImageGenerationRequest ---------------------------------------------------------------------

def test_a_new_image_request_has_no_settings():
    request = ImageGenerationRequest(MODEL, "A serene landscape")
    assert type(request) is ImageGenerationRequest
    assert repr(request) == image_request_repr(MODEL, "A serene landscape")
    assert repr(ImageGenerationRequest(prompt="p", model="m")) == image_request_repr("m", "p")


def test_image_builders_copy_the_request():
    base = ImageGenerationRequest(MODEL, "p")
    changed = base.with_n(2).with_size(ImageSize.Square1024).with_quality(ImageQuality.Hd).with_style(ImageStyle.Vivid)
    assert repr(changed) == image_request_repr(MODEL, "p", "Some(2)", "Some(Square1024)", "Some(Hd)", "Some(Vivid)")
    assert repr(base) == image_request_repr(MODEL, "p")
    assert type(changed) is ImageGenerationRequest and changed is not base
    # A later value replaces the earlier one.
    again = changed.with_n(0).with_size(ImageSize.Landscape1792x1024).with_style(ImageStyle.Natural)
    assert repr(again) == image_request_repr(MODEL, "p", "Some(0)", "Some(Landscape1792x1024)", "Some(Hd)",
                                             "Some(Natural)")


def test_every_setting_stays_in_the_record_the_clients_send():
    # The clients send a copy of this very record. The seed, format and negative prompt are not
    # shown, so what shows is checked around them: setting them keeps the shown settings, and
    # the shown ones set after them do not drop them (each builder copies the whole record).
    request = (ImageGenerationRequest(MODEL, "p").with_style(ImageStyle.Vivid).with_seed(U64_MAX)
               .with_size(ImageSize.Portrait1024x1792).with_format(ImageFormat.B64Json)
               .with_negative_prompt("blur").with_quality(ImageQuality.Standard).with_seed(Index(7)))
    assert repr(request) == image_request_repr(MODEL, "p", size="Some(Portrait1024x1792)", quality="Some(Standard)",
                                               style="Some(Vivid)")


@pytest.mark.parametrize(
    "prompt, shown",
    [
        ("x" * 50, "x" * 50),
        ("x" * 51, "x" * 50 + "..."),
        ("", ""),
        ("é" * 25, "é" * 25),  # 50 bytes
        ("é" * 26, "é" * 25 + "..."),
        ("x" + "é" * 25, "x" + "é" * 24 + "..."),  # byte 50 inside a character: cut before it
        ("it's \"quoted\"\n", "it's \"quoted\"\n"),  # inserted as it is
    ],
    ids=["50", "51", "empty", "50 bytes of two-byte characters", "52 bytes", "cut inside a character", "verbatim"],
)
def test_image_request_repr_shortens_the_prompt(prompt, shown):
    assert repr(ImageGenerationRequest("m", prompt)) == image_request_repr("m", shown)


IMAGE_REQUEST = ImageGenerationRequest(MODEL, "p")


# ---- GeneratedImage and ImageGenerationResponse -------------------------------------------------

@pytest.mark.parametrize(
    "make, url, b64_json, revised_prompt, shown",
    [
        (lambda: GeneratedImage.from_url("https://x/a.png"), "https://x/a.png", None, None,
         "url=true, b64_size=0, revised_prompt=false"),
        (lambda: GeneratedImage.from_b64("A" * 1000), None, "A" * 1000, None,
         "url=false, b64_size=1000, revised_prompt=false"),
        (lambda: GeneratedImage.from_b64(data=""), None, "", None, "url=false, b64_size=0, revised_prompt=false"),
        (lambda: GeneratedImage.from_url(url="u").with_revised_prompt("better"), "u", None, "better",
         "url=true, b64_size=0, revised_prompt=true"),
        (lambda: GeneratedImage.from_b64("é").with_revised_prompt(revised_prompt=""), None, "é", "",
         "url=false, b64_size=2, revised_prompt=true"),  # the size counts UTF-8 bytes, never decoded
    ],
    ids=["url", "b64", "empty b64", "revised", "non-ASCII"],
)
def test_generated_images(make, url, b64_json, revised_prompt, shown):
    image = make()
    assert type(image) is GeneratedImage
    assert (image.url, image.b64_json, image.revised_prompt) == (url, b64_json, revised_prompt)
    assert image.size == len((b64_json or "").encode())
    assert repr(image) == f"GeneratedImage({shown})"


def test_with_revised_prompt_copies_the_image():
    image = GeneratedImage.from_url("u")
    revised = image.with_revised_prompt("r")
    assert revised is not image and image.revised_prompt is None
    assert revised.with_revised_prompt("s").revised_prompt == "s"


def test_a_new_image_response():
    response = ImageGenerationResponse()
    assert type(response) is ImageGenerationResponse
    assert (response.count, response.total_size, response.created, response.images, response.first()) == (0, 0, 0,
                                                                                                            [], None)
    assert repr(response) == "ImageGenerationResponse(created=0, count=0, total_size=0)"


def test_image_response_setters_and_copies():
    response = ImageGenerationResponse()
    response.images = (GeneratedImage.from_b64("A" * 1000), GeneratedImage.from_url("u"))
    response.created = U64_MAX
    assert (response.count, response.total_size, response.created) == (2, 1000, U64_MAX)
    assert repr(response) == f"ImageGenerationResponse(created={U64_MAX}, count=2, total_size=1000)"

    images = response.images
    assert images is not response.images and images[0] is not response.images[0]
    images.append(GeneratedImage.from_url("v"))
    images[1].with_revised_prompt("r")
    assert response.count == 2 and response.images[1].revised_prompt is None

    first = response.first()
    assert type(first) is GeneratedImage and first is not response.first()
    assert (first.b64_json, first.size) == ("A" * 1000, 1000)

    response.images = []
    assert (response.count, response.first()) == (0, None)


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("images", "ab", TypeError, "argument 'value': Can't extract `str` to `Vec`"),
        ("images", 5, TypeError, "argument 'value': 'int' object cannot be cast as 'Sequence'"),
        ("images", [GeneratedImage.from_url("u"), "x"], TypeError,
         "argument 'value': 'str' object cannot be cast as 'GeneratedImage'"),
        ("images", None, TypeError, "argument 'value': "),
        ("created", -1, ValueError, None),
        ("created", 2**64, OverflowError, None),
        ("created", 1.0, TypeError, "argument 'value': "),
        ("created", None, TypeError, "argument 'value': "),
    ],
)
def test_image_response_setters_refuse_wrong_values(attribute, value, error, message):
    response = ImageGenerationResponse()
    response.images = [GeneratedImage.from_url("kept")]
    response.created = 5
    with pytest.raises(error) as raised:
        setattr(response, attribute, value)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value).startswith(message)
    assert (response.created, [image.url for image in response.images]) == (5, ["kept"])


@pytest.mark.parametrize(
    "obj, attribute",
    [(ImageGenerationResponse(), "images"), (ImageGenerationResponse(), "created")]
    + [(VideoGenerationResponse(), name) for name in ("video_bytes", "video_url", "format", "duration", "width",
                                                      "height", "task_id", "status")],
)
def test_settable_attributes_cannot_be_deleted(obj, attribute):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(obj, attribute)


@pytest.mark.parametrize(
    "obj, attribute",
    [(ImageGenerationResponse(), "count"), (ImageGenerationResponse(), "total_size"),
     (GeneratedImage.from_url("u"), "url"), (GeneratedImage.from_url("u"), "size"),
     (VideoGenerationResponse(), "size"), (VideoGenerationRequest("p"), "prompt"),
     (VideoGenerationOptions(), "model")],
)
def test_read_only_attributes(obj, attribute):
    with pytest.raises(AttributeError):
        setattr(obj, attribute, None)


# ---- VideoGenerationOptions and VideoGenerationRequest ------------------------------------------

def test_video_options_builders():
    base = VideoGenerationOptions()
    assert (base.model, base.duration, base.width, base.height, base.quality) == (None,) * 5
    assert repr(base) == "VideoGenerationOptions(model=None, duration=None, 0x0, quality=None)"
    assert repr(base.with_width(1280)) == "VideoGenerationOptions(model=None, duration=None, 1280x0, quality=None)"
    full = (base.with_model("kling-2.0").with_duration(0).with_width(1280).with_height(Index(720))
            .with_quality('hi"gh'))
    assert (full.model, full.duration, full.width, full.height, full.quality) == ("kling-2.0", 0, 1280, 720, 'hi"gh')
    assert repr(full) == ('VideoGenerationOptions(model=Some("kling-2.0"), duration=Some(0), 1280x720, '
                          'quality=Some("hi\\"gh"))')
    assert type(full) is VideoGenerationOptions and base.model is None
    assert full.with_duration(U32_MAX).duration == U32_MAX


def test_video_request_builders():
    base = VideoGenerationRequest("A cat chasing a red ball")
    assert (base.prompt, base.model, base.duration, base.width, base.height) == ("A cat chasing a red ball",
                                                                                None, None, None, None)
    changed = base.with_duration(10)
    assert repr(changed) == "VideoGenerationRequest(prompt='A cat chasing a red ball...', model=None, duration=Some(10))"
    full = changed.with_model("runway-gen-4.5").with_width(1920).with_height(1080).with_model("kling\n")
    assert (full.model, full.duration, full.width, full.height) == ("kling\n", 10, 1920, 1080)
    assert repr(full) == "VideoGenerationRequest(prompt='A cat chasing a red ball...', model=Some(\"kling\\n\"), " \
                         "duration=Some(10))"
    assert base.duration is None and base.model is None
    assert type(full) is VideoGenerationRequest
    assert VideoGenerationRequest(prompt="").prompt == ""


@pytest.mark.parametrize(
    "prompt, shown",
    [("x" * 80, "x" * 50), ("x" * 50, "x" * 50), ("", ""), ("é" * 26, "é" * 25), ("x" + "é" * 25, "x" + "é" * 24),
     ("it's", "it's")],
    ids=["80", "50", "empty", "52 bytes", "cut inside a character", "verbatim"],
)
def test_video_request_repr_shortens_the_prompt(prompt, shown):
    assert repr(VideoGenerationRequest(prompt)) == f"VideoGenerationRequest(prompt='{shown}...', model=None, " \
                                                   "duration=None)"


# ---- VideoGenerationResponse --------------------------------------------------------------------

def test_a_new_video_response():
    response = VideoGenerationResponse()
    assert response.format == "mp4"
    assert [getattr(response, name) for name in ("video_bytes", "video_url", "duration", "width", "height",
                                                 "task_id", "status")] == [None] * 7
    assert response.size == 0
    assert repr(response) == "VideoGenerationResponse(format='mp4', duration=None, status=None, size=0)"


@pytest.mark.parametrize(
    "attribute, value, read",
    [
        ("video_bytes", b"abc", b"abc"),
        ("video_bytes", bytearray(b"\x00\xff"), b"\x00\xff"),
        ("video_bytes", [1, 2, 255], b"\x01\x02\xff"),
        ("video_url", "https://x/v.mp4", "https://x/v.mp4"),
        ("format", "webm", "webm"),
        ("format", "", ""),
        ("duration", 5, 5.0),
        ("duration", 2.5, 2.5),
        ("width", U32_MAX, U32_MAX),
        ("height", Index(0), 0),
        ("task_id", "job-1", "job-1"),
        ("status", "completed", "completed"),
    ]
    + [(name, None, None) for name in ("video_bytes", "video_url", "duration", "width", "height", "task_id",
                                       "status")],
)
def test_video_response_setters(attribute, value, read):
    response = VideoGenerationResponse()
    response.video_bytes = b"old"
    setattr(response, attribute, value)
    assert getattr(response, attribute) == read
    assert type(getattr(response, attribute)) is type(read)


def test_video_size_follows_the_bytes():
    response = VideoGenerationResponse()
    response.video_bytes = b"abc"
    assert response.size == 3
    video = response.video_bytes
    assert video is not response.video_bytes
    response.video_bytes = None
    assert response.size == 0


@pytest.mark.parametrize(
    "duration, shown",
    [
        (5, "5.0"), (5.5, "5.5"), (0.0, "0.0"), (-0.0, "-0.0"), (0.1, "0.1"), (1e-4, "0.0001"), (1e-5, "1e-5"),
        (1.5e16, "1.5e16"), (1e16, "1e16"), (9999999999999998.0, "9999999999999998.0"),
        (-2.5e-7, "-2.5e-7"), (1.7976931348623157e308, "1.7976931348623157e308"), (5e-324, "5e-324"),
        (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
    ],
)
def test_video_response_repr_of_the_duration(duration, shown):
    response = VideoGenerationResponse()
    response.duration = duration
    assert repr(response) == f"VideoGenerationResponse(format='mp4', duration=Some({shown}), status=None, size=0)"


def test_video_response_repr_quotes_the_status_only():
    response = VideoGenerationResponse()
    response.format = "it's"
    response.status = "a\"b\\c\n\t\r\x00\x07'é"
    response.video_bytes = b"12345"
    assert repr(response) == ("VideoGenerationResponse(format='it's', duration=None, "
                              "status=Some(\"a\\\"b\\\\c\\n\\t\\r\\0\\u{7}'é\"), size=5)")


VIDEO_REQUEST = VideoGenerationRequest("p")
VIDEO_OPTIONS = VideoGenerationOptions()

ARGUMENT_ERRORS = [
    (lambda: ImageGenerationRequest(1, "p"), TypeError, "argument 'model': 'int' object cannot be cast as 'str'"),
    (lambda: ImageGenerationRequest(MODEL, None), TypeError,
     "argument 'prompt': 'NoneType' object cannot be cast as 'str'"),
    (lambda: ImageGenerationRequest(MODEL), TypeError,
     "ImageGenerationRequest.__new__() missing 1 required positional argument: 'prompt'"),
    (lambda: ImageGenerationRequest(MODEL, "p", "x"), TypeError, "ImageGenerationRequest.__new__() takes 2"),
    (lambda: IMAGE_REQUEST.with_n(256), OverflowError, None),
    (lambda: IMAGE_REQUEST.with_n(-1), ValueError, None),
    (lambda: IMAGE_REQUEST.with_n(None), TypeError, "argument 'n': "),
    (lambda: IMAGE_REQUEST.with_seed(-1), ValueError, None),
    (lambda: IMAGE_REQUEST.with_seed(2**64), OverflowError, None),
    (lambda: IMAGE_REQUEST.with_seed(1.0), TypeError, "argument 'seed': "),
    (lambda: IMAGE_REQUEST.with_size(2), TypeError, "argument 'size': 'int' object cannot be cast as 'ImageSize'"),
    (lambda: IMAGE_REQUEST.with_quality(ImageStyle.Vivid), TypeError,
     "argument 'quality': 'ImageStyle' object cannot be cast as 'ImageQuality'"),
    (lambda: IMAGE_REQUEST.with_style(None), TypeError,
     "argument 'style': 'NoneType' object cannot be cast as 'ImageStyle'"),
    (lambda: IMAGE_REQUEST.with_format(ImageQuality.Hd), TypeError,
     "argument 'response_format': 'ImageQuality' object cannot be cast as 'ImageFormat'"),
    (lambda: IMAGE_REQUEST.with_negative_prompt(None), TypeError, "argument 'negative_prompt': "),
    (lambda: IMAGE_REQUEST.with_seed(), TypeError,
     "ImageGenerationRequest.with_seed() missing 1 required positional argument: 'seed'"),
    (lambda: IMAGE_REQUEST.with_n(n=1, count=2), TypeError,
     "ImageGenerationRequest.with_n() got an unexpected keyword argument 'count'"),
    (lambda: GeneratedImage(), TypeError, "cannot create 'vantor.GeneratedImage' instances"),
    (lambda: GeneratedImage.from_url(None), TypeError, "argument 'url': "),
    (lambda: GeneratedImage.from_b64(b"x"), TypeError, "argument 'data': 'bytes' object cannot be cast as 'str'"),
    (lambda: GeneratedImage.from_url("u").with_revised_prompt(1), TypeError, "argument 'revised_prompt': "),
    (lambda: ImageGenerationResponse(1), TypeError, "ImageGenerationResponse.__new__() takes 0"),
    (lambda: VideoGenerationRequest(), TypeError,
     "VideoGenerationRequest.__new__() missing 1 required positional argument: 'prompt'"),
    (lambda: VideoGenerationRequest(None), TypeError, "argument 'prompt': "),
    (lambda: VIDEO_REQUEST.with_duration(-1), ValueError, None),
    (lambda: VIDEO_REQUEST.with_width(2**32), OverflowError, "out of range integral type conversion attempted"),
    (lambda: VIDEO_REQUEST.with_height(10.0), TypeError, "argument 'height': "),
    (lambda: VIDEO_REQUEST.with_model(None), TypeError, "argument 'model': "),
    (lambda: VIDEO_OPTIONS.with_quality(1), TypeError, "argument 'quality': "),
    (lambda: VIDEO_OPTIONS.with_duration(-1), ValueError, None),
    (lambda: VideoGenerationOptions(None), TypeError, "VideoGenerationOptions.__new__() takes 0"),
    (lambda: setattr(VideoGenerationResponse(), "format", None), TypeError,
     "argument 'value': 'NoneType' object cannot be cast as 'str'"),
    (lambda: setattr(VideoGenerationResponse(), "video_bytes", "abc"), TypeError,
     "argument 'value': Can't extract `str` to `Vec`"),
    (lambda: setattr(VideoGenerationResponse(), "video_bytes", [256]), OverflowError, None),
    (lambda: setattr(VideoGenerationResponse(), "width", -1), ValueError, None),
    (lambda: setattr(VideoGenerationResponse(), "duration", "5"), TypeError, "argument 'value': "),
    (lambda: setattr(VideoGenerationResponse(), "status", 1), TypeError, "argument 'value': "),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_errors(call, error, message):
    check_argument_error(call, error, message)


def test_video_values_are_distinct_objects_only():
    assert VideoGenerationOptions() != VideoGenerationOptions()
    assert VideoGenerationRequest("p") != VideoGenerationRequest("p")
    with pytest.raises(TypeError):
        VideoGenerationResponse() < VideoGenerationResponse()


# ---- docstrings ---------------------------------------------------------------------------------

METHOD_DOCS = [
    (ImageSize.dimensions, "(self, /)", "Get width and height as a tuple."),
    (ImageGenerationRequest.with_n, "(self, /, n)", "Set the number of images to generate."),
    (ImageGenerationRequest.with_size, "(self, /, size)", "Set the image size."),
    (ImageGenerationRequest.with_quality, "(self, /, quality)", "Set the image quality."),
    (ImageGenerationRequest.with_style, "(self, /, style)", "Set the image style."),
    (ImageGenerationRequest.with_format, "(self, /, response_format)", "Set the response format."),
    (ImageGenerationRequest.with_negative_prompt, "(self, /, negative_prompt)", "Set a negative prompt."),
    (ImageGenerationRequest.with_seed, "(self, /, seed)", "Set the seed for reproducibility."),
    (GeneratedImage.from_url, "(url)", "Create a new generated image from URL."),
    (GeneratedImage.from_b64, "(data)", "Create a new generated image from base64 data."),
    (GeneratedImage.with_revised_prompt, "(self, /, revised_prompt)", "Set the revised prompt."),
    (ImageGenerationResponse.first, "(self, /)", "Get the first image (convenience for n=1 requests)."),
    (VideoGenerationOptions.with_model, "(self, /, model)",
     'Set the video model to use.\n\nArgs:\n    model: Model name (e.g., "runway-gen-4.5", "kling-2.0")\n\n'
     "Returns:\n    Self for method chaining."),
    (VideoGenerationOptions.with_duration, "(self, /, duration)", "Set the video duration in seconds."),
    (VideoGenerationOptions.with_width, "(self, /, width)", "Set the video width in pixels."),
    (VideoGenerationOptions.with_height, "(self, /, height)", "Set the video height in pixels."),
    (VideoGenerationOptions.with_quality, "(self, /, quality)",
     'Set the video quality.\n\nArgs:\n    quality: Quality level (e.g., "standard", "high", "premium")'),
    (VideoGenerationRequest.with_model, "(self, /, model)", None),
    (VideoGenerationRequest.with_duration, "(self, /, duration)", None),
    (VideoGenerationRequest.with_width, "(self, /, width)", None),
    (VideoGenerationRequest.with_height, "(self, /, height)", None),
]


@pytest.mark.parametrize("member, signature, doc", METHOD_DOCS)
def test_method_docstrings(member, signature, doc):
    assert member.__doc__ == doc
    assert str(inspect.signature(member)) == signature


@pytest.mark.parametrize(
    "cls, doc, signature, getters",
    [
        (ImageGenerationRequest, "Request for generating images.", "(model, prompt)", {}),
        (GeneratedImage, "A generated image.", None, {
            "url": "URL of the generated image.", "b64_json": "Base64-encoded image data.",
            "revised_prompt": "The revised prompt used by the model.",
            "size": "Get the size of the image data if available (b64_json)."}),
        (ImageGenerationResponse, "Response from an image generation request.", "()", {
            "created": "Timestamp of when the images were created.", "images": "List of generated images.",
            "count": "Get the number of images generated.",
            "total_size": "Get total size of all image data (for b64 images)."}),
        (VideoGenerationOptions, "Options for video generation.", "()", dict.fromkeys(
            ["model", "duration", "width", "height", "quality"])),
        (VideoGenerationRequest, "Request for video generation.", "(prompt)", dict.fromkeys(
            ["prompt", "model", "duration", "width", "height"])),
        (VideoGenerationResponse, "Response from a video generation request.", "()", {
            "video_bytes": "The generated video data as bytes (if available).",
            "video_url": "URL to download the video (for async tasks).",
            "format": 'The video format (e.g., "mp4", "webm").', "duration": "Duration of the video in seconds.",
            "width": "Video width in pixels.", "height": "Video height in pixels.",
            "task_id": "Task ID for tracking async video generation.",
            "status": "Current status of video generation.", "size": "Size of the video in bytes (if available)."}),
    ],
)
def test_class_docstrings_and_getters(cls, doc, signature, getters):
    assert cls.__doc__ == doc
    assert cls.__module__ == "vantor"
    assert cls.__text_signature__ == signature
    for name, getter_doc in getters.items():
        descriptor = cls.__dict__[name]
        assert type(descriptor).__name__ == "getset_descriptor"
        assert descriptor.__doc__ == getter_doc
    # The image request shows its fields only in its representation.
    assert not any(type(v).__name__ == "getset_descriptor" for v in ImageGenerationRequest.__dict__.values())


# ---- the clients' image and video methods -------------------------------------------------------

def video_request(model=None):
    request = VideoGenerationRequest("A cat chasing a red ball").with_duration(5).with_width(64).with_height(48)
    return request if model is None else request.with_model(model)


def image_request(model=MODEL):
    return (ImageGenerationRequest(model, "p").with_seed(42).with_style(ImageStyle.Vivid)
            .with_size(ImageSize.Square512).with_negative_prompt("x").with_format(ImageFormat.Url))


NOT_CONFIGURED = "' not configured. Available providers: []"

ROUTING_ERRORS = [
    (lambda c: c.generate_image(image_request()), ProviderNotFoundError, "Image provider 'openai" + NOT_CONFIGURED),
    (lambda c: c.generate_image(image_request("stability/sd3")), ProviderNotFoundError,
     "Image provider 'stability" + NOT_CONFIGURED),
    (lambda c: c.generate_image(request=image_request("fal-ai/flux/dev")), InvalidRequestError,
     FORMAT + "fal-ai/flux/dev"),
    (lambda c: c.generate_image(image_request("dall-e-3")), InvalidRequestError, FORMAT + "dall-e-3"),
    (lambda c: c.generate_image_with_provider("stability", image_request()), ProviderNotFoundError, "stability"),
    (lambda c: c.generate_image_with_provider(provider_name="", request=image_request("bad")), ProviderNotFoundError,
     ""),
    (lambda c: c.generate_video(video_request()), ProviderNotFoundError, "Video provider 'runway" + NOT_CONFIGURED),
    (lambda c: c.generate_video(video_request("a/b/c")), ProviderNotFoundError, "Video provider 'a" + NOT_CONFIGURED),
    (lambda c: c.generate_video(video_request("runway-gen-4.5")), InvalidRequestError, FORMAT + "runway-gen-4.5"),
    (lambda c: c.generate_video(video_request("/gen-3")), InvalidRequestError, FORMAT + "/gen-3"),
    (lambda c: c.generate_video_with_provider("runway", video_request()), ProviderNotFoundError, "runway"),
    (lambda c: c.generate_video_with_provider("Runway", video_request("x")), ProviderNotFoundError, "Runway"),
    (lambda c: c.get_video_status("runway", "job-1"), ProviderNotFoundError, "runway"),
    (lambda c: c.get_video_status(provider_name="openai", job_id=""), ProviderNotFoundError, "openai"),
]


@pytest.fixture
def sync_client():
    return VantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


@pytest.fixture
def async_client():
    return AsyncVantorClient(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)


@pytest.mark.parametrize("call, error, message", ROUTING_ERRORS)
def test_sync_methods_end_in_the_routing_error(mock, sync_client, call, error, message):
    with pytest.raises(error) as raised:
        call(sync_client)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert mock.requests == []


@pytest.mark.parametrize("call, error, message", ROUTING_ERRORS)
async def test_async_methods_end_in_the_routing_error_on_await(mock, async_client, call, error, message):
    future = call(async_client)  # no exception at the call
    with pytest.raises(error) as raised:
        await future
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert mock.requests == []


CLIENT_ARGUMENT_ERRORS = [
    (lambda c: c.generate_image(VideoGenerationRequest("p")), TypeError,
     "argument 'request': 'VideoGenerationRequest' object cannot be cast as 'ImageGenerationRequest'"),
    (lambda c: c.generate_image_with_provider(1, image_request()), TypeError, "argument 'provider_name': "),
    (lambda c: c.generate_image_with_provider("x", None), TypeError, "argument 'request': "),
    (lambda c: c.generate_video(image_request()), TypeError,
     "argument 'request': 'ImageGenerationRequest' object cannot be cast as 'VideoGenerationRequest'"),
    (lambda c: c.generate_video(VideoGenerationOptions()), TypeError,
     "argument 'request': 'VideoGenerationOptions' object cannot be cast as 'VideoGenerationRequest'"),
    (lambda c: c.generate_video_with_provider("runway", "prompt"), TypeError, "argument 'request': "),
    (lambda c: c.get_video_status("runway", 1), TypeError, "argument 'job_id': "),
    (lambda c: c.get_video_status("runway"), TypeError, "get_video_status() missing 1 required positional argument: "
                                                        "'job_id'"),
    (lambda c: c.generate_image(image_request(), options=None), TypeError,
     "generate_image() got an unexpected keyword argument 'options'"),
]


@pytest.mark.parametrize("call, error, message", CLIENT_ARGUMENT_ERRORS)
def test_sync_argument_errors(mock, sync_client, call, error, message):
    check_argument_error(lambda: call(sync_client), error, message, match="part")
    assert mock.requests == []


@pytest.mark.parametrize("call, error, message", CLIENT_ARGUMENT_ERRORS)
async def test_async_argument_errors_come_at_the_call(mock, async_client, call, error, message):
    check_argument_error(lambda: call(async_client), error, message, match="part")
    await asyncio.sleep(0.05)
    assert mock.requests == []


def settle(call):
    """Runs a client call: the sync client's result, or the async client's (started in a running
    event loop, as it must be) awaited."""

    async def in_a_loop():
        result = call()
        return await result if inspect.isawaitable(result) else result

    return asyncio.run(in_a_loop())


@pytest.mark.parametrize("make_client", [VantorClient, AsyncVantorClient])
def test_the_request_objects_are_unchanged_and_the_maps_empty(make_client):
    client = make_client(providers={"openai": {"api_key": "sk-test"}}, retry_config=False)
    assert (client.image_providers(), client.video_providers()) == ([], [])
    video = VideoGenerationRequest("p")
    image = ImageGenerationRequest("m", "p")
    refused(ProviderNotFoundError, lambda: settle(lambda: client.generate_video(video)))
    refused(InvalidRequestError, lambda: settle(lambda: client.generate_image(image)))
    assert video.model is None  # the default model went to the core request only
    assert repr(image) == image_request_repr("m", "p")


UNSERVED = "\n\nNote: no provider of this library serves this call yet, so it raises\nProviderNotFoundError."
IMAGES_ELSEWHERE = UNSERVED + (" Stability's images come from complete() with a\n"
                               '"stability/..." model, as an image block of the response.')

CLIENT_DOCS = [
    ("generate_image", "(self, /, request)", "Generate images from a text prompt." + IMAGES_ELSEWHERE + "\n\n# Arguments\n\n"
     "* `request` - `ImageGenerationRequest` with prompt, model, and optional parameters\n\n# Returns\n\n"
     "`ImageGenerationResponse` containing generated image data",
     "Generate images from a text prompt (async)." + IMAGES_ELSEWHERE + "\n\nArgs:\n    request: ImageGenerationRequest with prompt and "
     "parameters\n\nReturns:\n    ImageGenerationResponse with generated images"),
    ("generate_image_with_provider", "(self, /, provider_name, request)",
     "Generate images with a specific provider.\n\nArgs:\n    provider_name: Name of the image provider "
     '(e.g., "openai", "stability", "fal")\n',
     "Generate images from a text prompt with a specific provider (async).\n\nArgs:\n"
     "    provider_name: Name of the provider to use\n    request: ImageGenerationRequest with prompt and parameters"
     "\n\nReturns:\n    ImageGenerationResponse with generated images\n\nRaises:\n"
     "    ProviderNotFoundError: If the provider is not configured\n    VantorError: If the request fails"),
    ("generate_video", "(self, /, request)", "Generate video from a text prompt." + UNSERVED + "\n\nGenerates video content using "
     "various providers (Runware, DiffusionRouter).\n",
     "Generate video from a prompt (async)." + UNSERVED + "\n\nArgs:\n    request: VideoGenerationRequest with prompt and parameters"
     "\n\nReturns:\n    VideoGenerationResponse with video URL or job ID"),
    ("generate_video_with_provider", "(self, /, provider_name, request)",
     "Generate video with a specific provider.\n\n",
     "Generate video from a prompt with a specific provider (async).\n\nArgs:\n"
     "    provider_name: Name of the provider to use\n    request: VideoGenerationRequest with prompt and parameters"
     "\n\nReturns:\n    VideoGenerationResponse with video URL or job ID\n\nRaises:\n"
     "    ProviderNotFoundError: If the provider is not configured\n    VantorError: If the request fails"),
    ("get_video_status", "(self, /, provider_name, job_id)", "Get the status of a video generation job.\n\n",
     "Get the status of a video generation job (async).\n\nArgs:\n    provider_name: Name of the video provider\n"
     "    job_id: The job ID returned from generate_video\n\nReturns:\n    VideoGenerationResponse with current status"
     "\n\nRaises:\n    ProviderNotFoundError: If the provider is not configured\n"
     "    VantorError: If the request fails"),
]


@pytest.mark.parametrize("name, signature, sync_doc_start, async_doc", CLIENT_DOCS)
def test_client_method_docstrings(name, signature, sync_doc_start, async_doc):
    sync_method, async_method = getattr(VantorClient, name), getattr(AsyncVantorClient, name)
    assert str(inspect.signature(sync_method)) == str(inspect.signature(async_method)) == signature
    assert sync_method.__doc__.startswith(sync_doc_start)
    assert async_method.__doc__ == async_doc


# ---- create/drop cycles -------------------------------------------------------------------------

BYTES = PAYLOAD.encode()
IMAGES = [GeneratedImage.from_b64(PAYLOAD), GeneratedImage.from_url(PAYLOAD)]
MIXED = [GeneratedImage.from_url("u"), PAYLOAD]
LEAKS = LeakCheck(
    [ImageSize, ImageQuality, ImageStyle, ImageFormat, ImageGenerationRequest, GeneratedImage,
     ImageGenerationResponse, VideoModel, VideoGenerationOptions, VideoGenerationRequest, VideoGenerationResponse],
    [PAYLOAD, BYTES, IMAGES, MIXED],
)
IMAGE_RESPONSE = ImageGenerationResponse()
VIDEO_RESPONSE = VideoGenerationResponse()


def image_request_cycle():
    request = ImageGenerationRequest(PAYLOAD, PAYLOAD).with_n(3).with_size(ImageSize.Square256)
    request = request.with_quality(ImageQuality.Hd).with_style(ImageStyle.Natural).with_format(ImageFormat.B64Json)
    repr(request.with_negative_prompt(PAYLOAD).with_seed(U64_MAX)), ImageSize.Portrait1024x1792.dimensions()


def image_response_cycle():
    IMAGE_RESPONSE.images = IMAGES
    IMAGE_RESPONSE.created = 7
    images = IMAGE_RESPONSE.images
    images[0].with_revised_prompt(PAYLOAD).revised_prompt, images[0].b64_json, images[1].url, repr(images[0])
    IMAGE_RESPONSE.first(), IMAGE_RESPONSE.total_size, repr(IMAGE_RESPONSE)


def video_cycle():
    options = VideoGenerationOptions().with_model(PAYLOAD).with_quality(PAYLOAD).with_width(1).with_height(2)
    options.model, options.quality, repr(options)
    request = VideoGenerationRequest(PAYLOAD).with_model(PAYLOAD).with_duration(3).with_width(4).with_height(5)
    request.prompt, request.model, repr(request)
    VIDEO_RESPONSE.video_bytes = BYTES
    VIDEO_RESPONSE.status = PAYLOAD
    VIDEO_RESPONSE.format = PAYLOAD
    VIDEO_RESPONSE.duration = 1.5
    VIDEO_RESPONSE.video_bytes, VIDEO_RESPONSE.status, VIDEO_RESPONSE.size, repr(VIDEO_RESPONSE)
    VIDEO_RESPONSE.video_bytes = None


CYCLES = {
    "image_request": image_request_cycle,
    "image_response": image_response_cycle,
    "video": video_cycle,
    "enum_comparisons": lambda: (ImageSize.Square256 == 0, VideoModel.Kling20 != ImageStyle.Vivid,
                                 repr(ImageFormat.Url), int(VideoModel.LeonardoUltra)),
    # Failures part-way through a conversion must release what was already made.
    "refused_images": lambda: refused(TypeError, lambda: setattr(IMAGE_RESPONSE, "images", MIXED)),
    "refused_prompt": lambda: refused(TypeError, lambda: ImageGenerationRequest(PAYLOAD, None)),
    "refused_bytes": lambda: refused(OverflowError, lambda: setattr(VIDEO_RESPONSE, "video_bytes", [1] * 100 + [256])),
}


@pytest.mark.parametrize("cycle", CYCLES.values(), ids=CYCLES.keys())
def test_no_leak_in_the_classes(cycle):
    LEAKS.assert_no_leak(cycle)


def test_no_leak_in_the_client_methods(sync_client):
    image = ImageGenerationRequest("x/" + PAYLOAD, PAYLOAD).with_negative_prompt(PAYLOAD)
    video = VideoGenerationRequest(PAYLOAD).with_model("x/" + PAYLOAD)

    def cycle():
        refused(ProviderNotFoundError, lambda: sync_client.generate_image(image))
        refused(ProviderNotFoundError, lambda: sync_client.generate_video_with_provider(PAYLOAD, video))
        refused(ProviderNotFoundError, lambda: sync_client.get_video_status(PAYLOAD, PAYLOAD))

    LEAKS.assert_no_leak(cycle, cycles=5000)


def test_the_detectors_see_a_real_leak():
    LEAKS.assert_sees_a_leak(lambda: VideoGenerationRequest(PAYLOAD + "x"), VideoGenerationRequest)
