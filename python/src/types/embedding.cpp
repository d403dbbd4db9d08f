/*
 * Describes the Python classes for embedding requests and their responses to the glue layer. A
 * request is built from a model and one text, or from a list through the static batch, then
 * refined by with_ methods that each return a changed copy. A response gives access to its
 * embeddings, which can be measured against each other, and to the token usage. Free functions do
 * the work, constexpr tables name them for Python, and the ClassSpec definitions at the end put
 * the tables together. All properties are read-only.
 */
#include "types/embedding.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::py {
namespace {

// ---- enumerations -------------------------------------------------------------------------------

constexpr const char* kEncodingFormatMembers[] = {"Float", "Base64"};
// The table holds names without values, so their order has to agree with the order of the
// enumerators in EmbeddingInputType.
constexpr const char* kInputTypeMembers[] = {"Query", "Document"};

// ---- EmbeddingRequest ---------------------------------------------------------------------------

EmbeddingRequest make_request(const glue::Args& args) {
  // Both arguments are converted in statements of their own, which fixes the order: a wrong model
  // is noticed before a wrong text.
  std::string model = args.get<std::string>(0);
  std::string text = args.get<std::string>(1);
  return EmbeddingRequest(std::move(model), std::move(text));
}

// Serves as a second constructor for Python, registered as a static method since the class itself
// takes a single text. The list is handed to the core as it is, with no check for emptiness here.
EmbeddingRequest batch_request(const glue::Args& args) {
  std::string model = args.get<std::string>(0);
  std::vector<std::string> texts = args.get<std::vector<std::string>>(1);
  return EmbeddingRequest::batch(std::move(model), std::move(texts));
}

// The argument is converted first, then the receiver copied once and changed (the core builders
// return the changed copy by reference; it is moved out).
EmbeddingRequest with_dimensions(const EmbeddingRequest& self, const glue::Args& args) {
  // In a member call C++ evaluates the object before the arguments, so the temporary copy already
  // exists while the argument is converted. If the conversion throws, that copy is destroyed and
  // self stays as it was.
  return std::move(EmbeddingRequest(self).with_dimensions(args.get<std::uint64_t>(0)));
}

// The argument is read as the enumeration type itself, so the EncodingFormat class defined below
// has to be known to the glue.
EmbeddingRequest with_encoding_format(const EmbeddingRequest& self, const glue::Args& args) {
  return std::move(EmbeddingRequest(self).with_encoding_format(args.get<EncodingFormat>(0)));
}

EmbeddingRequest with_input_type(const EmbeddingRequest& self, const glue::Args& args) {
  return std::move(EmbeddingRequest(self).with_input_type(args.get<EmbeddingInputType>(0)));
}

// The outer vector is new, but its elements are views into the texts of the request. They are
// valid only while the request lives and is not changed, so they must be converted to Python
// strings before that ends.
std::vector<std::string_view> request_texts(const EmbeddingRequest& request) { return request.texts(); }
std::string_view request_model(const EmbeddingRequest& request) { return request.model; }
std::size_t request_text_count(const EmbeddingRequest& request) { return request.text_count(); }
// An empty optional means that no dimension count was set; it is passed on as such and not
// replaced by a default.
std::optional<std::uint64_t> request_dimensions(const EmbeddingRequest& request) { return request.dimensions; }

// Gives the number of texts, not the texts, so a large batch still prints as one short line, for
// example "EmbeddingRequest(model='text-embedding-3-small', text_count=2)".
std::string request_repr(const EmbeddingRequest& request) {
  return "EmbeddingRequest(model='" + request.model + "', text_count=" + std::to_string(request.text_count()) + ")";
}

// The with_ entries return a new request, so the caller has to keep the result:
// "request.with_dimensions(256)" as a statement by itself leaves request unchanged. Chaining works
// because each call starts from the copy that the previous one returned.
constexpr glue::MethodDef kRequestMethods[] = {
    glue::static_method<&batch_request>("batch",
                                        "batch(model, texts)\n--\n\n"
                                        "Create a new embedding request for multiple texts (batch).\n\n"
                                        "Args:\n    model: The embedding model to use.\n"
                                        "    texts: List of texts to embed.\n\n"
                                        "Example:\n"
                                        "    >>> request = EmbeddingRequest.batch(\"text-embedding-3-small\", "
                                        "[\"Hello\", \"World\"])"),
    glue::method<&with_dimensions>("with_dimensions",
                                   "with_dimensions($self, dimensions)\n--\n\n"
                                   "Set the output dimensions (for models that support dimension reduction).\n\n"
                                   "Args:\n    dimensions: The number of dimensions for the output embedding.\n\n"
                                   "Returns:\n    Self for method chaining."),
    glue::method<&with_encoding_format>("with_encoding_format",
                                        "with_encoding_format($self, format)\n--\n\n"
                                        "Set the encoding format.\n\n"
                                        "Args:\n    format: The encoding format (Float or Base64).\n\n"
                                        "Returns:\n    Self for method chaining."),
    glue::method<&with_input_type>("with_input_type",
                                   "with_input_type($self, input_type)\n--\n\n"
                                   "Set the input type hint for optimized embeddings.\n\n"
                                   "Args:\n    input_type: The input type (Query or Document).\n\n"
                                   "Returns:\n    Self for method chaining."),
    glue::method<&request_texts>("texts", "texts($self)\n--\n\nGet all input texts as a list."),
};

// The encoding format and the input type can be set through with_ methods but have no property to
// read them back. The texts are reached through the method texts(), with parentheses.
constexpr glue::PropertyDef kRequestProperties[] = {
    glue::getter<&request_model>("model", "Get the model name."),
    glue::getter<&request_text_count>("text_count", "Get the number of texts to embed."),
    glue::getter<&request_dimensions>("dimensions", "Get the dimensions setting."),
};

constexpr glue::SlotDef kRequestSlots[] = {glue::repr<&request_repr>()};

// ---- Embedding ----------------------------------------------------------------------------------

std::uint64_t embedding_index(const Embedding& embedding) { return embedding.index; }
// The values are 32-bit floats, while a Python float has 64 bits. A stored 0.1F, once widened,
// therefore reads as 0.10000000149011612, and comparisons in Python should allow for that.
const std::vector<float>& embedding_values(const Embedding& embedding) { return embedding.values; }
// Serves twice, as the property dimensions and as len(embedding), so the two always agree.
std::size_t embedding_dimensions(const Embedding& embedding) { return embedding.dimensions(); }

// The other vector is borrowed for the call, not copied.
template <float (Embedding::*measure)(const Embedding&) const noexcept>
float compared_with(const Embedding& self, const glue::Args& args) {
  // The local keeps the borrowed embedding available until the measure has returned.
  auto other = args.convert(0, [](PyObject* object) { return glue::Class<Embedding>::borrow(object); });
  // The measure is a template argument, a pointer to a const noexcept member function of
  // Embedding. One body thus serves all three comparisons, and a further one with the same
  // signature needs just another table entry.
  return (self.*measure)(other.value());
}

// An embedding of three values at index 0 prints as "Embedding(index=0, dimensions=3)"; the values
// themselves are left out, since vectors can be long.
std::string embedding_repr(const Embedding& embedding) {
  return "Embedding(index=" + std::to_string(embedding.index) + ", dimensions=" +
         std::to_string(embedding.dimensions()) + ")";
}

// Each entry names its own instantiation of compared_with, so the Python name and the core
// function must be paired correctly here; a mix-up would still compile, as all three have the same
// type.
constexpr glue::MethodDef kEmbeddingMethods[] = {
    glue::method<&compared_with<&Embedding::dot_product>>(
        "dot_product",
        "dot_product($self, other)\n--\n\n"
        "Compute dot product with another embedding.\n\n"
        "Args:\n    other: Another embedding to compute dot product with.\n\n"
        "Returns:\n    Dot product value."),
    glue::method<&compared_with<&Embedding::cosine_similarity>>(
        "cosine_similarity",
        "cosine_similarity($self, other)\n--\n\n"
        "Compute cosine similarity with another embedding.\n\n"
        "Args:\n    other: Another embedding to compare with.\n\n"
        "Returns:\n    Cosine similarity score (-1 to 1)."),
    glue::method<&compared_with<&Embedding::euclidean_distance>>(
        "euclidean_distance",
        "euclidean_distance($self, other)\n--\n\n"
        "Compute Euclidean distance to another embedding.\n\n"
        "Args:\n    other: Another embedding to compute distance to.\n\n"
        "Returns:\n    Euclidean distance."),
};

constexpr glue::PropertyDef kEmbeddingProperties[] = {
    glue::getter<&embedding_index>("index", "The index of this embedding in the batch."),
    glue::getter<&embedding_values>("values", "The embedding vector values."),
    glue::getter<&embedding_dimensions>("dimensions", "Get the number of dimensions."),
};

// Python falls back on the length when it tests an object for truth, so an embedding without
// values counts as false in "if embedding:".
constexpr glue::SlotDef kEmbeddingSlots[] = {glue::repr<&embedding_repr>(), glue::length<&embedding_dimensions>()};

// ---- EmbeddingUsage -----------------------------------------------------------------------------

std::uint32_t usage_prompt_tokens(const EmbeddingUsage& usage) { return usage.prompt_tokens; }
std::uint32_t usage_total_tokens(const EmbeddingUsage& usage) { return usage.total_tokens; }

// Both counters are printed as stored; the total is not computed from the prompt tokens.
std::string usage_repr(const EmbeddingUsage& usage) {
  return "EmbeddingUsage(prompt_tokens=" + std::to_string(usage.prompt_tokens) +
         ", total_tokens=" + std::to_string(usage.total_tokens) + ")";
}

constexpr glue::PropertyDef kUsageProperties[] = {
    glue::getter<&usage_prompt_tokens>("prompt_tokens", "Number of tokens in the input."),
    glue::getter<&usage_total_tokens>("total_tokens", "Total tokens processed."),
};

constexpr glue::SlotDef kUsageSlots[] = {glue::repr<&usage_repr>()};

// ---- EmbeddingResponse --------------------------------------------------------------------------
// The shortcuts look at the first embedding only, whatever the lengths of the others.

std::string_view response_model(const EmbeddingResponse& response) { return response.model; }
const std::vector<Embedding>& response_embeddings(const EmbeddingResponse& response) { return response.embeddings; }
EmbeddingUsage response_usage(const EmbeddingResponse& response) { return response.usage; }
std::size_t response_dimensions(const EmbeddingResponse& response) { return response.dimensions(); }
std::size_t response_length(const EmbeddingResponse& response) { return response.size(); }

// Returns a copy, so the embedding handed to Python does not depend on the response. An empty
// response gives a null pointer, which becomes an empty optional instead of being dereferenced.
std::optional<Embedding> response_first(const EmbeddingResponse& response) {
  const Embedding* first = response.first();
  if (first == nullptr) return std::nullopt;
  return *first;
}

// Repeats the null check of response_first but copies just the vector. With two embeddings [1, 2]
// and [3, 4] the result is [1, 2]; the lists are not joined.
std::optional<std::vector<float>> response_values(const EmbeddingResponse& response) {
  const Embedding* first = response.first();
  if (first == nullptr) return std::nullopt;
  return first->values;
}

// Here embeddings is a count and dimensions a vector length: two embeddings of three values each
// give "embeddings=2, dimensions=3".
std::string response_repr(const EmbeddingResponse& response) {
  return "EmbeddingResponse(model='" + response.model + "', embeddings=" + std::to_string(response.size()) +
         ", dimensions=" + std::to_string(response.dimensions()) + ")";
}

// On a response, values is a method and needs parentheses, while on a single Embedding it is a
// property.
constexpr glue::MethodDef kResponseMethods[] = {
    glue::method<&response_first>("first",
                                  "first($self)\n--\n\n"
                                  "Get the first embedding (convenience for single-text requests)."),
    glue::method<&response_values>("values",
                                   "values($self)\n--\n\n"
                                   "Get embedding values as a flat list (for single-text requests)."),
};

constexpr glue::PropertyDef kResponseProperties[] = {
    glue::getter<&response_model>("model", "The model used for embedding."),
    glue::getter<&response_embeddings>("embeddings", "The generated embeddings."),
    glue::getter<&response_usage>("usage", "Token usage information."),
    glue::getter<&response_dimensions>("dimensions", "Get the embedding dimensions."),
};

// The length of a response is its number of embeddings, not their dimensions, so a response
// without embeddings counts as false in Python.
constexpr glue::SlotDef kResponseSlots[] = {glue::repr<&response_repr>(), glue::length<&response_length>()};

}  // namespace

// Members compare equal to members of the same value and to ints; without wire texts they have
// no str() of their own and are unhashable.
template <>
const glue::ClassSpec glue::Class<EncodingFormat>::spec = glue::enumeration<EncodingFormat>({
    .name = "EncodingFormat",
    .doc = "Output encoding format for embeddings.",
    .members = kEncodingFormatMembers,
});

// Goes through glue::enumeration, like EncodingFormat, and gives with_input_type the Python
// members it accepts.
template <>
const glue::ClassSpec glue::Class<EmbeddingInputType>::spec = glue::enumeration<EmbeddingInputType>({
    .name = "EmbeddingInputType",
    .doc = "Input type hint for embedding optimization.",
    .members = kInputTypeMembers,
});

// The signature has to match make_request, which reads model at position 0 and text at position 1.
// Several texts go through batch instead.
template <>
const glue::ClassSpec glue::Class<EmbeddingRequest>::spec = {
    .name = "EmbeddingRequest",
    .doc = "EmbeddingRequest(model, text)\n--\n\nRequest for generating embeddings.",
    .constructor = glue::constructor<&make_request>(),
    .methods = kRequestMethods,
    .properties = kRequestProperties,
    .slots = kRequestSlots,
};

// There is no constructor entry, so the comparison methods work on embeddings taken from a
// response.
template <>
const glue::ClassSpec glue::Class<Embedding>::spec = {
    .name = "Embedding",
    .doc = "A single embedding vector.",
    .methods = kEmbeddingMethods,
    .properties = kEmbeddingProperties,
    .slots = kEmbeddingSlots,
};

template <>
const glue::ClassSpec glue::Class<EmbeddingUsage>::spec = {
    .name = "EmbeddingUsage",
    .doc = "Token usage for embedding requests.",
    .properties = kUsageProperties,
    .slots = kUsageSlots,
};

// Supplies both a property called embeddings and a length, so len(response) equals
// len(response.embeddings).
template <>
const glue::ClassSpec glue::Class<EmbeddingResponse>::spec = {
    .name = "EmbeddingResponse",
    .doc = "Response from an embedding request.",
    .methods = kResponseMethods,
    .properties = kResponseProperties,
    .slots = kResponseSlots,
};

}  // namespace vantor::py
