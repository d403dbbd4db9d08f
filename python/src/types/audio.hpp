// The Python classes of speech synthesis and transcription (their records: audio_records.hpp).
//
// Speech: the enumeration LatencyMode; VoiceSettings, SynthesizeOptions and SynthesisRequest,
// changed only through copying `with_` methods; Voice, read-only; SynthesizeResponse, whose
// attributes have setters.
// Transcription: the enumerations AudioLanguage and DeepgramVersion; TranscribeOptions,
// TranscriptionConfig and TranscriptionRequest, changed only through copying `with_` methods;
// TranscribeResponse and Word, whose attributes have setters.
//
// Both clients take the requests as arguments and hand out the responses through the
// conversions declared here: a method whose client operation takes a core vantor::SynthesisRequest
// or vantor::TranscriptionRequest reads it from the Python request of that name (defaults filled
// in), and a core response becomes a new object of the Python response class.
#pragma once

#include "core/media.hpp"
#include "glue/glue.hpp"
#include "types/audio_records.hpp"

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::LatencyMode>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::VoiceSettings>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::SynthesizeOptions>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::Voice>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::SynthesizeResponse>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::SynthesisRequest>::spec;

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::DeepgramVersion>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::TranscribeOptions>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::Word>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::TranscribeResponse>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::AudioLanguage>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::TranscriptionConfig>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::audio::TranscriptionRequest>::spec;

namespace vantor::py::glue {

// The core requests, read from the Python requests (the argument "request" of the clients).
template <>
struct Converter<vantor::SynthesisRequest> {
  static vantor::SynthesisRequest from_python(PyObject* object);
};
template <>
struct Converter<vantor::TranscriptionRequest> {
  static vantor::TranscriptionRequest from_python(PyObject* object);
};

// The core responses, as new Python response objects.
template <>
struct Converter<vantor::SynthesizeResponse> {
  static Ref to_python(vantor::SynthesizeResponse response);
};
template <>
struct Converter<vantor::TranscribeResponse> {
  static Ref to_python(vantor::TranscribeResponse response);
};

}  // namespace vantor::py::glue
