// Messages and content blocks: the value types in which every conversation travels. Plain
// values: copying one duplicates every text, list and JSON value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/enum_names.hpp"
#include "core/json_value.hpp"

namespace vantor {

enum class Role : std::uint8_t { System, User, Assistant };

template <>
struct EnumNames<Role> {
  static constexpr std::array<EnumEntry, 3> entries{{
      {"System", "system"},
      {"User", "user"},
      {"Assistant", "assistant"},
  }};
};

// A prompt-caching mark: a short-lived or a long-lived cache entry.
enum class CacheControl : std::uint8_t { Ephemeral, Extended };

template <>
struct EnumNames<CacheControl> {
  static constexpr std::array<EnumEntry, 2> entries{{
      {"Ephemeral", "ephemeral"},
      {"Extended", "extended"},
  }};
};

// Holds one cache mark; made by ephemeral() and extended().
struct CacheBreakpoint {
  CacheControl cache_control = CacheControl::Ephemeral;

  static CacheBreakpoint ephemeral() { return {CacheControl::Ephemeral}; }
  static CacheBreakpoint extended() { return {CacheControl::Extended}; }

  friend bool operator==(const CacheBreakpoint&, const CacheBreakpoint&) = default;
};

// Where a document's bytes come from.
struct DocumentSource {
  struct Base64 {
    std::string media_type;
    std::string data;
    friend bool operator==(const Base64&, const Base64&) = default;
  };
  struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
  };
  // A provider-side reference to a document held by the service (a file id). Nothing here
  // creates one; it exists so a caller can name a document the service already holds.
  struct Opaque {
    std::string text;
    friend bool operator==(const Opaque&, const Opaque&) = default;
  };

  using Kind = std::variant<Base64, Url, Opaque>;
  Kind value;

  friend bool operator==(const DocumentSource&, const DocumentSource&) = default;
};

// One part of a message or of a response. The variant index is the kind's number (0 to 7).
class ContentBlock {
 public:
  // `signature`, on the kinds that have one, is a service's opaque token for the reasoning that
  // led to the block; the service requires it back unchanged on the next turn.
  struct Text {
    std::string text;
    std::optional<std::string> signature;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string media_type;  // a MIME type such as "image/png"
    std::string data;        // the image bytes in base64
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ImageUrl {
    std::string url;
    friend bool operator==(const ImageUrl&, const ImageUrl&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    JsonValue input;  // the tool's arguments
    std::optional<std::string> signature;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct ToolResult {
    std::string tool_use_id;  // the id of the ToolUse it answers
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  // Redacted reasoning has no readable text: its `signature` holds the service's encrypted data.
  // `signer` names whose signature it is, as the providers that read one mark it ("anthropic" for
  // Claude's, wherever Claude was served; "google" for Gemini's); empty when unknown, as for a
  // block built by hand. A service takes back only signatures of its own kind.
  struct Thinking {
    std::string thinking;
    std::optional<std::string> signature;
    bool redacted = false;
    std::string signer;
    // Signed, and by `kind` or by no one known.
    bool signed_by(std::string_view kind) const noexcept { return signature && (signer.empty() || signer == kind); }
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  struct Document {
    DocumentSource source;
    std::optional<CacheControl> cache_control;
    friend bool operator==(const Document&, const Document&) = default;
  };
  struct TextCached {
    std::string text;
    CacheControl cache_control = CacheControl::Ephemeral;
    friend bool operator==(const TextCached&, const TextCached&) = default;
  };

  using Kind = std::variant<Text, Image, ImageUrl, ToolUse, ToolResult, Thinking, Document, TextCached>;

  ContentBlock() = default;  // an empty Text block
  template <class K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, ContentBlock>)
  ContentBlock(K&& kind) : value_(std::forward<K>(kind)) {}  // NOLINT: each kind is a block

  // Two overloads, not a defaulted signature: GCC 14 takes the moved-from default argument's
  // destruction for a read of uninitialized memory (-Wmaybe-uninitialized) where this is inlined.
  static ContentBlock text(std::string text) { return Text{std::move(text), std::nullopt}; }
  static ContentBlock text(std::string text, std::optional<std::string> signature) {
    return Text{std::move(text), std::move(signature)};
  }
  static ContentBlock image(std::string media_type, std::string data) {
    return Image{std::move(media_type), std::move(data)};
  }
  static ContentBlock image_url(std::string url) { return ImageUrl{std::move(url)}; }
  static ContentBlock tool_use(std::string id, std::string name, JsonValue input,
                               std::optional<std::string> signature = std::nullopt) {
    return ToolUse{std::move(id), std::move(name), std::move(input), std::move(signature)};
  }
  static ContentBlock tool_result(std::string tool_use_id, std::string content, bool is_error = false) {
    return ToolResult{std::move(tool_use_id), std::move(content), is_error};
  }
  static ContentBlock thinking(std::string thinking, std::optional<std::string> signature = std::nullopt) {
    return Thinking{std::move(thinking), std::move(signature), false, {}};
  }
  static ContentBlock redacted_thinking(std::string data) { return Thinking{"", std::move(data), true, {}}; }
  // A PDF document: media type "application/pdf"; the data is stored as given, unchecked.
  static ContentBlock pdf(std::string data);
  static ContentBlock text_cached(std::string text) { return TextCached{std::move(text), CacheControl::Ephemeral}; }

  const Kind& kind() const noexcept { return value_; }
  Kind& kind() noexcept { return value_; }
  std::size_t kind_index() const noexcept { return value_.index(); }

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&value_);
  }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(value_);
  }

  bool is_text() const noexcept { return is<Text>() || is<TextCached>(); }
  bool is_image() const noexcept { return is<Image>() || is<ImageUrl>(); }
  bool is_tool_use() const noexcept { return is<ToolUse>(); }
  bool is_tool_result() const noexcept { return is<ToolResult>(); }
  bool is_thinking() const noexcept { return is<Thinking>(); }
  bool is_document() const noexcept { return is<Document>(); }

  // The text of a Text or TextCached block.
  std::optional<std::string_view> text_value() const noexcept;
  // The text of a Thinking block.
  std::optional<std::string_view> thinking_content() const noexcept;
  // The signature of a Text, ToolUse or Thinking block (a redacted block's data), when it has one.
  std::optional<std::string_view> signature() const noexcept;
  bool is_redacted_thinking() const noexcept;
  const ToolUse* as_tool_use() const noexcept { return get_if<ToolUse>(); }
  const ToolResult* as_tool_result() const noexcept { return get_if<ToolResult>(); }

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;

 private:
  Kind value_;
};

// The texts of the Text and TextCached blocks, in order, joined with no separator.
std::string joined_text(const std::vector<ContentBlock>& blocks);
// Copies of the ToolUse blocks, in order.
std::vector<ContentBlock> tool_use_blocks(const std::vector<ContentBlock>& blocks);
bool any_tool_use(const std::vector<ContentBlock>& blocks) noexcept;

// One turn of a conversation.
struct Message {
  Role role = Role::User;
  std::vector<ContentBlock> content;  // in conversation order; may be empty

  static Message system(std::string text) { return {Role::System, {ContentBlock::text(std::move(text))}}; }
  static Message user(std::string text) { return {Role::User, {ContentBlock::text(std::move(text))}}; }
  static Message assistant(std::string text) { return {Role::Assistant, {ContentBlock::text(std::move(text))}}; }
  static Message user_with_content(std::vector<ContentBlock> content) { return {Role::User, std::move(content)}; }
  static Message assistant_with_content(std::vector<ContentBlock> content) {
    return {Role::Assistant, std::move(content)};
  }
  // A User message holding the given blocks unchanged (the caller passes ToolResult blocks).
  static Message tool_results(std::vector<ContentBlock> results) { return {Role::User, std::move(results)}; }

  std::string text_content() const { return joined_text(content); }
  bool has_tool_use() const noexcept { return any_tool_use(content); }
  std::vector<ContentBlock> tool_uses() const { return tool_use_blocks(content); }

  friend bool operator==(const Message&, const Message&) = default;
};

// The byte length of every Text and TextCached block of the messages, with no separators: what
// local token estimates (a quarter of it) count.
std::size_t total_text_length(const std::vector<Message>& messages) noexcept;

}  // namespace vantor
