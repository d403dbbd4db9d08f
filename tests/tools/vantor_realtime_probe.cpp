// Opens one realtime session through the library's provider with a chosen opening limit, so
// end-to-end tests can watch the limit act without waiting the library's own:
//
//   vantor_realtime_probe OPEN_LIMIT_MS API_KEY MODEL
//
// Prints {"error": null or the error's full text, "elapsed_ms": N}. Exit status 0 whenever the
// attempt was made, 2 when the arguments are unusable.
#include <charconv>
#include <chrono>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "providers/realtime/openai_realtime.hpp"

int main(int argc, char** argv) {
  using namespace vantor;
  if (argc != 4) return 2;
  long limit_ms = 0;
  const std::string_view limit_text = argv[1];
  auto [end, ec] = std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit_ms);
  if (ec != std::errc() || end != limit_text.data() + limit_text.size() || limit_ms < 0) return 2;

  realtime::SessionRuntime runtime;
  const realtime::RealtimeProvider provider(argv[2], argv[3]);
  const auto started = std::chrono::steady_clock::now();
  Result<realtime::RealtimeSession> session = runtime.runtime().block_on(
      provider.create_session(realtime::SessionConfig{}, runtime, std::chrono::milliseconds(limit_ms)));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  nlohmann::json out = {{"error", nullptr}, {"elapsed_ms", elapsed.count()}};
  if (!session) out["error"] = session.error().to_string();
  std::cout << out.dump() << std::endl;
  return 0;
}
