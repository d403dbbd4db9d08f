#include "providers/realtime/openai_realtime.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/headers.hpp"
#include "interfaces/env.hpp"
#include "providers/realtime/realtime_wire.hpp"
#include "core/base64.hpp"
#include "util/percent_encoding.hpp"

namespace vantor::realtime {

namespace asio = boost::asio;

Result<WebSocketTarget> realtime_target(std::string_view api_key, std::string_view model) {
  std::string authorization = "Bearer " + std::string(api_key);
  if (!http::is_valid_header_value(authorization)) return Error::configuration("Invalid header value for Authorization");
  WebSocketTarget target;
  target.host = std::string(kRealtimeHost);
  target.target = "/v1/realtime?model=" + percent_encode_query_value(model);
  target.headers = {{"Authorization", std::move(authorization)}};
  return target;
}

// ---- writers --------------------------------------------------------------------------------------

void SessionWriters::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void SessionWriters::ended() {
  std::lock_guard lock(mutex_);
  --running_;
  changed_.notify_all();
}

bool SessionWriters::wait_for_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

SessionRuntime::~SessionRuntime() { writers_->wait_for_none(std::chrono::steady_clock::now() + kDrainLimit); }

namespace {

// What the writer and the reader share.
//
// GCC 12 miscompiles a co_await inside a loop's condition when the awaited call is reached
// through other objects (the callee gets a wrong `this`): each result is taken into a named local.
struct Connection {
  std::shared_ptr<WebSocket> socket;
  CommandReceiver commands;
};

Task<void> write_commands(std::shared_ptr<Connection> connection) {
  WebSocket& socket = *connection->socket;
  // The first command is the opening configuration, which sets this.
  TurnEnd turns = TurnEnd::ByService;
  for (;;) {
    std::optional<RealtimeCommand> command = co_await connection->commands.receive();
    if (!command) break;
    if (const auto* update = std::get_if<UpdateSession>(&*command)) turns = turn_end(update->config);
    for (const std::string& event : client_events(*command, turns)) {
      Result<void> written = co_await socket.write_text(event);
      if (!written) {
        connection->commands.close(written.error().message());  // nothing more can be sent
        co_return;
      }
    }
  }
  co_await socket.close();
}

// Reading keeps the connection answering pings and the peer's close. Of the service's events
// only an error is used: it is left for the session's next send to report. The connection's end
// closes the queue (which lets the writer end), and later sends report how it went.
Task<void> read_until_closed(std::shared_ptr<Connection> connection) {
  WebSocket& socket = *connection->socket;
  for (;;) {
    Result<std::string> message = co_await socket.read();
    if (!message) {
      connection->commands.close(message.error().message());
      break;
    }
    if (std::optional<std::string> error = service_error(*message)) connection->commands.report(std::move(*error));
  }
}

}  // namespace

Task<void> run_session(std::shared_ptr<WebSocket> socket, CommandReceiver commands) {
  auto connection = std::make_shared<Connection>(Connection{std::move(socket), std::move(commands)});
  // The reader runs beside the writer on this strand, to which the connection is bound.
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_until_closed(connection), asio::detached);
  co_await write_commands(connection);
}

// ---- session ------------------------------------------------------------------------------------

namespace {

constexpr std::string_view kTextFailed = "Failed to send message: ";
constexpr std::string_view kAudioFailed = "Failed to send audio: ";
constexpr std::string_view kCommitFailed = "Failed to commit audio: ";

// The service's error since the last send is told first, and the command is then not queued:
// the caller, knowing it, decides whether to repeat it.
Task<Result<void>> queue(const CommandSender& commands, RealtimeCommand command, std::string_view failure) {
  if (std::optional<std::string> reported = commands.take_report()) {
    co_return Error::invalid_request(std::string(failure) + *reported);
  }
  const bool queued = co_await commands.send(std::move(command));
  if (queued) co_return Result<void>{};
  co_return Error::invalid_request(std::string(failure) + commands.refusal());
}

}  // namespace

RealtimeSession::RealtimeSession(SessionConfig config, CommandSender commands)
    : config_(std::make_unique<StoredConfig>()), commands_(std::move(commands)) {
  config_->value = std::move(config);
}

// Each command is built as a named value before it becomes a coroutine's argument: GCC 12
// destroys a converted temporary argument twice.
Task<Result<void>> RealtimeSession::send_text(std::string text) const {
  RealtimeCommand command = SendText{std::move(text)};
  return queue(commands_, std::move(command), kTextFailed);
}

Task<Result<void>> RealtimeSession::send_audio(std::span<const std::uint8_t> audio) const {
  std::string encoded = base64_encode(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
  RealtimeCommand command = SendAudio{std::move(encoded)};
  return queue(commands_, std::move(command), kAudioFailed);
}

Task<Result<void>> RealtimeSession::commit_audio() const {
  RealtimeCommand command = CommitAudio{};
  return queue(commands_, std::move(command), kCommitFailed);
}

bool RealtimeSession::connected() const { return commands_.is_open(); }

SessionConfig RealtimeSession::config() const {
  std::lock_guard lock(config_->mutex);
  return config_->value;
}

void RealtimeSession::update_config(SessionConfig config) {
  UpdateSession update{.config = config};
  {
    std::lock_guard lock(config_->mutex);
    // The stored configuration is the one last sent.
    update.voice_unchanged = config_->value.voice == config.voice;
    config_->value = std::move(config);
  }
  (void)commands_.send_now(std::move(update));  // a closed queue: only the stored copy changes
}

// ---- provider -----------------------------------------------------------------------------------

Task<Result<RealtimeSession>> RealtimeProvider::create_session(SessionConfig config, SessionRuntime& runtime,
                                                               std::chrono::nanoseconds open_limit,
                                                               std::chrono::nanoseconds stall_limit) const {
  auto target = realtime_target(api_key_, model_);
  if (!target) co_return std::move(target).error();
  target->stall_limit = stall_limit;
  auto proxy = https_proxy_for(target->host, process_env());
  if (!proxy) co_return Error::configuration("WebSocket connection failed: " + proxy.error().message());
  target->proxy = std::move(*proxy);
  auto socket = co_await WebSocket::connect(std::move(*target), open_limit);
  if (!socket) co_return Error::configuration("WebSocket connection failed: " + socket.error().message());

  auto [sender, receiver] = make_command_queue();
  (void)sender.send_now(UpdateSession{config});  // the service hears the configuration before anything else
  // The writer shares this coroutine's strand, to which the connection is bound.
  std::shared_ptr<SessionWriters> writers = runtime.writers();
  writers->started();
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, run_session(std::move(*socket), std::move(receiver)),
                 [writers](std::exception_ptr) { writers->ended(); });
  co_return RealtimeSession(std::move(config), std::move(sender));
}

}  // namespace vantor::realtime
