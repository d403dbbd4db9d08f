#include "providers/model_id.hpp"

#include <algorithm>

#include "util/ascii_case.hpp"

namespace vantor::providers {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// The part of the (lowercase) id that names the model itself.
std::string_view model_part(std::string_view id, bool& fine_tune) {
  if (id.starts_with("ft:")) {
    fine_tune = true;
    id.remove_prefix(3);
    return id.substr(0, id.find(':'));  // "gpt-5-mini" of "gpt-5-mini:acme:image-captions:id"
  }
  if (const std::size_t slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  id = id.substr(0, id.find_first_of("@:"));
  // "us.anthropic.claude-...", "us-gov.anthropic.claude-..." and "anthropic.claude-...": a part
  // before a dot that holds no digit is a prefix; a dot after a digit belongs to the version
  // ("gpt-5.2", "llama3.1").
  for (std::size_t dot = id.find('.'); dot != std::string_view::npos; dot = id.find('.')) {
    const std::string_view prefix = id.substr(0, dot);
    if (std::any_of(prefix.begin(), prefix.end(), is_digit)) break;
    id.remove_prefix(dot + 1);
  }
  return id;
}

// A number of at most two digits, or none.
std::optional<int> small_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  int value = 0;
  for (const char digit : digits) value = value * 10 + (digit - '0');
  return value;
}

class Reader {
 public:
  explicit Reader(ModelId& id) : id_(id) {}

  void word(std::string_view token) {
    if (id_.family.empty()) return first_word(token);
    const std::size_t digits = static_cast<std::size_t>(
        std::find_if_not(token.begin(), token.end(), is_digit) - token.begin());
    if (digits == token.size()) return number(token);
    // "v1", "v2": the version right after the family word ("deepseek-v4-flash"), else a revision
    // ("claude-instant-v1", "llama3-1-8b-instruct-v1").
    if (token.size() > 1 && token[0] == 'v' && std::all_of(token.begin() + 1, token.end(), is_digit)) {
      if (!id_.version && id_.variant.empty()) version_token(token.substr(1));
      return;
    }
    if (digits > 0 && !id_.version && version_token(token)) return;
    minor_open_ = false;
    add_variant(token);
  }

 private:
  void first_word(std::string_view token) {
    const std::size_t letters = static_cast<std::size_t>(std::find_if_not(token.begin(), token.end(), is_letter) -
                                                         token.begin());
    id_.family = std::string(token.substr(0, letters));
    if (letters < token.size()) version_token(token.substr(letters));  // "o3", "llama3"
  }

  // A token that starts with digits and has not given the version yet: "5.2", "4o", "3"; letters
  // after the number start the variant. False when it is no version ("120b", "32k").
  bool version_token(std::string_view token) {
    const std::size_t end = token.find_first_not_of("0123456789.");
    const std::string_view number_text = token.substr(0, end);
    const std::size_t dot = number_text.find('.');
    const std::optional<int> major = small_number(number_text.substr(0, dot));
    if (!major) return false;
    ModelVersion version{*major, 0};
    if (dot != std::string_view::npos) {
      const std::optional<int> minor = small_number(number_text.substr(dot + 1));
      if (!minor) return false;
      version.minor = *minor;
    } else if (id_.family == "gpt" && number_text == "35") {
      version = {3, 5};  // Azure's spelling of gpt-3.5
    }
    id_.version = version;
    minor_open_ = dot == std::string_view::npos && end == std::string_view::npos;
    if (end != std::string_view::npos) add_variant(token.substr(end));
    return true;
  }

  // A token of digits alone: the version, its minor ("4-7"), or a date or revision, left aside.
  void number(std::string_view token) {
    if (!id_.version) {
      if (!version_token(token)) minor_open_ = false;
      return;
    }
    if (minor_open_) {
      if (const std::optional<int> minor = small_number(token)) id_.version->minor = *minor;
    }
    minor_open_ = false;
  }

  void add_variant(std::string_view word) {
    if (!id_.variant.empty()) id_.variant += '-';
    id_.variant += word;
  }

  ModelId& id_;
  bool minor_open_ = false;  // the version was a lone major just before this token
};

}  // namespace

bool ModelId::has_word(std::string_view word) const {
  std::string_view rest = variant;
  while (!rest.empty()) {
    const std::size_t end = rest.find('-');
    if (rest.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

ModelId parse_model_id(std::string_view id) {
  const std::string lower = ascii_lowercase(id);
  ModelId parsed;
  std::string_view rest = model_part(lower, parsed.fine_tune);
  Reader reader(parsed);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("-_");
    if (const std::string_view token = rest.substr(0, end); !token.empty()) reader.word(token);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return parsed;
}

}  // namespace vantor::providers
