// One HTTP exchange through the library's client, printed as one JSON object, so end-to-end
// tests can check the engine against a real TLS server:
//
//   vantor_http_probe [--stream] [--timeout-ms N] [--connect-timeout-ms N]
//                     [--header 'Name: value']... [--data BODY] [--content-type T] METHOD URL
//
// Prints {"status","reason","headers":{lower-cased name:[values]},"body","pieces","error"}.
// Exit status 0 whenever the exchange was attempted (its failure is in "error"), 2 when the
// arguments are unusable.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.hpp"
#include "http/text_decoding.hpp"
#include "runtime/runtime.hpp"
#include "util/ascii_case.hpp"

namespace {

using namespace vantor;

struct ProbeArguments {
  bool stream = false;
  std::optional<long> timeout_ms;
  std::optional<long> connect_timeout_ms;
  http::HttpHeaders headers;
  std::optional<std::string> data;
  std::optional<std::string> content_type;
  std::string method;
  std::string url;
};

const char* kind_name(ErrorKind kind) {
  static constexpr const char* kNames[] = {"ProviderNotFound", "Configuration", "Authentication", "RateLimited",
                                           "InvalidRequest",   "ModelNotFound", "ContentFiltered", "ContextLengthExceeded",
                                           "Network",          "Json",          "Stream",          "Timeout",
                                           "Server",           "NotSupported",  "Other"};
  return kNames[static_cast<int>(kind)];
}

std::optional<long> parse_milliseconds(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<ProbeArguments> parse_arguments(int argc, char** argv) {
  ProbeArguments args;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--stream") {
      args.stream = true;
    } else if (arg == "--timeout-ms" || arg == "--connect-timeout-ms") {
      auto text = value();
      auto ms = text ? parse_milliseconds(*text) : std::nullopt;
      if (!ms) return std::nullopt;
      (arg == "--timeout-ms" ? args.timeout_ms : args.connect_timeout_ms) = ms;
    } else if (arg == "--header") {
      auto text = value();
      if (!text) return std::nullopt;
      const std::size_t colon = text->find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string_view header_value = text->substr(colon + 1);
      while (!header_value.empty() && header_value.front() == ' ') header_value.remove_prefix(1);
      args.headers.add(std::string(text->substr(0, colon)), std::string(header_value));
    } else if (arg == "--data" || arg == "--content-type") {
      auto text = value();
      if (!text) return std::nullopt;
      (arg == "--data" ? args.data : args.content_type) = std::string(*text);
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  args.method = positional[0];
  args.url = positional[1];
  return args;
}

nlohmann::json headers_json(const http::ReceivedHeaders& headers) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    out[vantor::ascii_lowercase(name)].push_back(value);
  }
  return out;
}

nlohmann::json error_json(const Error& error) {
  return {{"kind", kind_name(error.kind())}, {"text", error.to_string()}};
}

Task<nlohmann::json> probe(const ProbeArguments& args) {
  nlohmann::json out = {{"status", nullptr}, {"reason", nullptr}, {"headers", nlohmann::json::object()},
                        {"body", nullptr},   {"pieces", nlohmann::json::array()}, {"error", nullptr}};
  http::HttpClientOptions options;
  if (args.timeout_ms) options.timeout = std::chrono::milliseconds(*args.timeout_ms);
  if (args.connect_timeout_ms) options.connect_timeout = std::chrono::milliseconds(*args.connect_timeout_ms);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) {
    out["error"] = error_json(client.error());
    co_return out;
  }

  http::HttpRequest request;
  request.method = args.method;
  request.url = args.url;
  request.headers = args.headers;
  if (args.content_type) request.headers.set("Content-Type", *args.content_type);
  if (args.data) request.body = *args.data;

  auto record_head = [&out](const http::ResponseHead& head) {
    out["status"] = head.status();
    out["reason"] = std::string(head.reason());
    out["headers"] = headers_json(head.headers());
  };

  if (!args.stream) {
    Result<http::HttpResponse> response = co_await (*client)->send(std::move(request));
    if (!response) {
      out["error"] = error_json(response.error());
      co_return out;
    }
    record_head(*response);
    out["body"] = response->text();
    co_return out;
  }

  Result<http::HttpStream> stream = co_await (*client)->send_stream(std::move(request));
  if (!stream) {
    out["error"] = error_json(stream.error());
    co_return out;
  }
  record_head(*stream);
  while (true) {
    Result<std::optional<std::string>> piece = co_await stream->next_piece();
    if (!piece) {
      out["error"] = error_json(piece.error());
      break;
    }
    if (!*piece) break;
    out["pieces"].push_back(http::utf8_lossy(**piece));
  }
  co_return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_arguments(argc, argv);
  if (!args) {
    std::fputs(
        "usage: vantor_http_probe [--stream] [--timeout-ms N] [--connect-timeout-ms N] "
        "[--header 'Name: value']... [--data BODY] [--content-type T] METHOD URL\n",
        stderr);
    return 2;
  }
  vantor::Runtime runtime(vantor::RuntimeOptions{.mode = vantor::RuntimeOptions::Mode::CurrentThread});
  nlohmann::json out = runtime.block_on(probe(*args));
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return 0;
}
