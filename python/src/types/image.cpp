#include "types/image.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "types/quoted.hpp"
#include "types/with_field.hpp"

namespace vantor::py {
namespace {

// ---- enumerations -------------------------------------------------------------------------------

constexpr const char* kSizeMembers[] = {"Square256", "Square512", "Square1024", "Portrait1024x1792",
                                        "Landscape1792x1024"};
constexpr const char* kQualityMembers[] = {"Standard", "Hd"};
constexpr const char* kStyleMembers[] = {"Natural", "Vivid"};
constexpr const char* kFormatMembers[] = {"Url", "B64Json"};

std::tuple<std::uint32_t, std::uint32_t> size_dimensions(const ImageSize& size) {
  ImageDimensions dimensions = dimensions_of(size);
  return {dimensions.width, dimensions.height};
}

constexpr glue::MethodDef kSizeMethods[] = {
    glue::method<&size_dimensions>("dimensions", "dimensions($self)\n--\n\nGet width and height as a tuple."),
};

// ---- ImageGenerationRequest ---------------------------------------------------------------------

ImageGenerationRequest make_request(const glue::Args& args) {
  ImageGenerationRequest request;
  request.model = args.get<std::string>(0);
  request.prompt = args.get<std::string>(1);
  return request;
}

// "None", or "Some(" and the member's bare name and ")".
template <class E>
std::string optional_member(const std::optional<E>& value) {
  if (!value) return "None";
  return "Some(" + std::string(glue::Class<E>::spec.member_names[static_cast<std::size_t>(*value)]) + ")";
}

std::string request_repr(const ImageGenerationRequest& request) {
  return "ImageGenerationRequest(model='" + request.model + "', prompt='" + preview(request.prompt) +
         "', n=" + (request.n ? "Some(" + std::to_string(*request.n) + ")" : std::string("None")) +
         ", size=" + optional_member(request.size) + ", quality=" + optional_member(request.quality) +
         ", style=" + optional_member(request.style) + ")";
}

constexpr glue::MethodDef kRequestMethods[] = {
    glue::method<&with_field<&ImageGenerationRequest::n>>(
        "with_n", "with_n($self, n)\n--\n\nSet the number of images to generate."),
    glue::method<&with_field<&ImageGenerationRequest::size>>("with_size",
                                                             "with_size($self, size)\n--\n\nSet the image size."),
    glue::method<&with_field<&ImageGenerationRequest::quality>>(
        "with_quality", "with_quality($self, quality)\n--\n\nSet the image quality."),
    glue::method<&with_field<&ImageGenerationRequest::style>>("with_style",
                                                              "with_style($self, style)\n--\n\nSet the image style."),
    glue::method<&with_field<&ImageGenerationRequest::response_format>>(
        "with_format", "with_format($self, response_format)\n--\n\nSet the response format."),
    glue::method<&with_field<&ImageGenerationRequest::negative_prompt>>(
        "with_negative_prompt", "with_negative_prompt($self, negative_prompt)\n--\n\nSet a negative prompt."),
    glue::method<&with_field<&ImageGenerationRequest::seed>>(
        "with_seed", "with_seed($self, seed)\n--\n\nSet the seed for reproducibility."),
};

constexpr glue::SlotDef kRequestSlots[] = {glue::repr<&request_repr>()};

// ---- GeneratedImage -----------------------------------------------------------------------------

GeneratedImage image_from_url(const glue::Args& args) { return GeneratedImage{.url = args.get<std::string>(0)}; }
GeneratedImage image_from_b64(const glue::Args& args) {
  return GeneratedImage{.b64_json = args.get<std::string>(0)};
}

GeneratedImage with_revised_prompt(const GeneratedImage& self, const glue::Args& args) {
  std::string revised_prompt = args.get<std::string>(0);
  GeneratedImage copy = self;
  copy.revised_prompt = std::move(revised_prompt);
  return copy;
}

const std::optional<std::string>& image_url(const GeneratedImage& image) { return image.url; }
const std::optional<std::string>& image_b64_json(const GeneratedImage& image) { return image.b64_json; }
const std::optional<std::string>& image_revised_prompt(const GeneratedImage& image) { return image.revised_prompt; }

// The length of the base64 text, never decoded.
std::size_t image_size(const GeneratedImage& image) { return image.b64_json ? image.b64_json->size() : 0; }

std::string image_repr(const GeneratedImage& image) {
  return std::string("GeneratedImage(url=") + (image.url ? "true" : "false") +
         ", b64_size=" + std::to_string(image_size(image)) +
         ", revised_prompt=" + (image.revised_prompt ? "true" : "false") + ")";
}

constexpr glue::MethodDef kImageMethods[] = {
    glue::static_method<&image_from_url>("from_url",
                                         "from_url(url)\n--\n\nCreate a new generated image from URL."),
    glue::static_method<&image_from_b64>("from_b64",
                                         "from_b64(data)\n--\n\nCreate a new generated image from base64 data."),
    glue::method<&with_revised_prompt>("with_revised_prompt",
                                       "with_revised_prompt($self, revised_prompt)\n--\n\nSet the revised prompt."),
};

constexpr glue::PropertyDef kImageProperties[] = {
    glue::getter<&image_url>("url", "URL of the generated image."),
    glue::getter<&image_b64_json>("b64_json", "Base64-encoded image data."),
    glue::getter<&image_revised_prompt>("revised_prompt", "The revised prompt used by the model."),
    glue::getter<&image_size>("size", "Get the size of the image data if available (b64_json)."),
};

constexpr glue::SlotDef kImageSlots[] = {glue::repr<&image_repr>()};

// ---- ImageGenerationResponse --------------------------------------------------------------------

ImageGenerationResponse make_response(const glue::Args& /*unused*/) { return {}; }

std::uint64_t response_created(const ImageGenerationResponse& response) { return response.created; }
void set_response_created(ImageGenerationResponse& response, std::uint64_t created) { response.created = created; }

const std::vector<GeneratedImage>& response_images(const ImageGenerationResponse& response) {
  return response.images;
}
void set_response_images(ImageGenerationResponse& response, std::vector<GeneratedImage> images) {
  response.images = std::move(images);
}

std::size_t response_count(const ImageGenerationResponse& response) { return response.images.size(); }

std::size_t response_total_size(const ImageGenerationResponse& response) {
  std::size_t total = 0;
  for (const GeneratedImage& image : response.images) total += image_size(image);
  return total;
}

std::optional<GeneratedImage> response_first(const ImageGenerationResponse& response) {
  if (response.images.empty()) return std::nullopt;
  return response.images.front();
}

std::string response_repr(const ImageGenerationResponse& response) {
  return "ImageGenerationResponse(created=" + std::to_string(response.created) +
         ", count=" + std::to_string(response_count(response)) +
         ", total_size=" + std::to_string(response_total_size(response)) + ")";
}

constexpr glue::MethodDef kResponseMethods[] = {
    glue::method<&response_first>("first",
                                  "first($self)\n--\n\nGet the first image (convenience for n=1 requests)."),
};

constexpr glue::PropertyDef kResponseProperties[] = {
    glue::property<&response_created, &set_response_created>("created", "Timestamp of when the images were created."),
    glue::property<&response_images, &set_response_images>("images", "List of generated images."),
    glue::getter<&response_count>("count", "Get the number of images generated."),
    glue::getter<&response_total_size>("total_size", "Get total size of all image data (for b64 images)."),
};

constexpr glue::SlotDef kResponseSlots[] = {glue::repr<&response_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<ImageSize>::spec = glue::enumeration<ImageSize>({
    .name = "ImageSize",
    .doc = "Image size options.",
    .members = kSizeMembers,
    .methods = kSizeMethods,
});

template <>
const glue::ClassSpec glue::Class<ImageQuality>::spec = glue::enumeration<ImageQuality>({
    .name = "ImageQuality",
    .doc = "Image quality options.",
    .members = kQualityMembers,
});

template <>
const glue::ClassSpec glue::Class<ImageStyle>::spec = glue::enumeration<ImageStyle>({
    .name = "ImageStyle",
    .doc = "Image style options (DALL-E 3 only).",
    .members = kStyleMembers,
});

template <>
const glue::ClassSpec glue::Class<ImageFormat>::spec = glue::enumeration<ImageFormat>({
    .name = "ImageFormat",
    .doc = "Response format for generated images.",
    .members = kFormatMembers,
});

template <>
const glue::ClassSpec glue::Class<ImageGenerationRequest>::spec = {
    .name = "ImageGenerationRequest",
    .doc = "ImageGenerationRequest(model, prompt)\n--\n\nRequest for generating images.",
    .constructor = glue::constructor<&make_request>(),
    .methods = kRequestMethods,
    .slots = kRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<GeneratedImage>::spec = {
    .name = "GeneratedImage",
    .doc = "A generated image.",
    .methods = kImageMethods,
    .properties = kImageProperties,
    .slots = kImageSlots,
};

template <>
const glue::ClassSpec glue::Class<ImageGenerationResponse>::spec = {
    .name = "ImageGenerationResponse",
    .doc = "ImageGenerationResponse()\n--\n\nResponse from an image generation request.",
    .constructor = glue::constructor<&make_response>(),
    .methods = kResponseMethods,
    .properties = kResponseProperties,
    .slots = kResponseSlots,
};

}  // namespace vantor::py
