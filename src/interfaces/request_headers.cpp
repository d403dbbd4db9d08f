#include "interfaces/request_headers.hpp"

#include "util/ascii_case.hpp"

namespace vantor {

Result<void> add_api_key_header(http::HttpHeaders& headers, std::string name, std::string value) {
  return add_checked_header(headers, std::move(name), std::move(value), "Invalid API key format");
}

Result<void> add_checked_header(http::HttpHeaders& headers, std::string name, std::string value,
                                std::string_view error_message) {
  if (!http::is_valid_header_value(value)) return Error::configuration(std::string(error_message));
  headers.set(std::move(name), std::move(value));
  return {};
}

Result<void> apply_custom_headers(http::HttpHeaders& headers,
                                  const std::unordered_map<std::string, std::string>& custom_headers) {
  for (const auto& [name, value] : custom_headers) {
    if (!http::is_valid_header_name(name)) return Error::configuration("Invalid header name: " + name);
    if (!http::is_valid_header_value(value)) return Error::configuration("Invalid header value for " + name);
    headers.set(ascii_lowercase(name), value);
  }
  return {};
}

}  // namespace vantor
