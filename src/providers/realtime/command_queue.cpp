#include "providers/realtime/command_queue.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vantor::realtime {

namespace asio = boost::asio;

namespace detail {

// Waiting ends sleep on timers that never expire; the other end wakes one by cancelling its timer
// from the timer's own executor, the only place a timer is touched.
struct CommandQueueState : std::enable_shared_from_this<CommandQueueState> {
  explicit CommandQueueState(std::size_t limit) : limit(limit) {}

  const std::size_t limit;
  std::mutex mutex;
  std::deque<RealtimeCommand> commands;
  std::size_t queued_bytes = 0;
  bool sender_alive = true;
  bool closed = false;
  std::string closed_because;  // set once, with `closed`
  std::optional<std::string> first_report;
  std::size_t later_reports = 0;
  bool receiver_waiting = false;
  std::optional<asio::steady_timer> wake_up;  // made on the receiver's executor at its first wait
  std::vector<std::shared_ptr<asio::steady_timer>> senders_waiting;

  // These need the mutex.
  static void wake(const std::shared_ptr<asio::steady_timer>& timer) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  void wake_receiver() {
    if (!receiver_waiting) return;
    receiver_waiting = false;
    asio::post(wake_up->get_executor(), [self = shared_from_this()] { self->wake_up->cancel(); });
  }
  void wake_senders() {
    for (const auto& timer : senders_waiting) wake(timer);
    senders_waiting.clear();
  }
  bool has_room_for(std::size_t size) const { return commands.empty() || queued_bytes + size <= limit; }
  void push(RealtimeCommand command, std::size_t size) {
    auto* update = std::get_if<UpdateSession>(&command);
    auto* queued = commands.empty() ? nullptr : std::get_if<UpdateSession>(&commands.back());
    if (update && queued) {
      // Sent one after the other, the later configuration is all the service would keep; the voice
      // is named when either of them changed it.
      queued_bytes -= queued_size(commands.back());
      update->voice_unchanged = update->voice_unchanged && queued->voice_unchanged;
      *queued = std::move(*update);
      queued_bytes += size;
      return;
    }
    commands.push_back(std::move(command));
    queued_bytes += size;
    wake_receiver();
  }
};

// Ends a wait that a cancellation cut short. (A plain function: GCC 12 mishandles the frame of a
// nested coroutine that may throw.)
void end_if_cancelled(const asio::cancellation_state& state) {
  if (state.cancelled() != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace detail

std::size_t queued_size(const RealtimeCommand& command) {
  if (const auto* text = std::get_if<SendText>(&command)) return text->text.size();
  if (const auto* audio = std::get_if<SendAudio>(&command)) return audio->base64_audio.size();
  if (const auto* update = std::get_if<UpdateSession>(&command)) {
    const SessionConfig& config = update->config;
    std::size_t size = config.model.value_or("").size() + config.instructions.value_or("").size() +
                       config.voice.size() + config.input_audio_format.size() + config.output_audio_format.size() +
                       config.tool_choice.value_or("").size();
    for (const std::string& modality : config.modalities) size += modality.size();
    return size;
  }
  return 0;
}

CommandSender::~CommandSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->sender_alive = false;
  state_->wake_receiver();
}

Task<bool> CommandSender::send(RealtimeCommand command) const {
  auto& state = *state_;
  const std::size_t size = queued_size(command);
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto room = std::make_shared<asio::steady_timer>(executor, std::chrono::steady_clock::time_point::max());
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) co_return false;
      if (state.has_room_for(size)) {
        state.push(std::move(command), size);
        co_return true;
      }
      state.senders_waiting.push_back(room);
    }
    // A wake-up posted before this wait begins runs after it: both are on this executor.
    co_await room->async_wait(asio::as_tuple(asio::use_awaitable));
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    detail::end_if_cancelled(cancellation);
  }
}

bool CommandSender::send_now(RealtimeCommand command) const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  const std::size_t size = queued_size(command);
  state_->push(std::move(command), size);
  return true;
}

bool CommandSender::is_open() const {
  std::lock_guard lock(state_->mutex);
  return !state_->closed;
}

std::string CommandSender::refusal() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed_because.empty()) return std::string(kChannelClosed);
  std::string refusal(kChannelClosed);  // appended in place, as GCC 12 misjudges `string + ": "` (-Warray-bounds)
  refusal += ": ";
  refusal += state_->closed_because;
  return refusal;
}

std::optional<std::string> CommandSender::take_report() const {
  std::lock_guard lock(state_->mutex);
  std::optional<std::string> report = std::exchange(state_->first_report, std::nullopt);
  if (report && state_->later_reports > 0) {
    *report += " (and " + std::to_string(state_->later_reports) + " more)";
  }
  state_->later_reports = 0;
  return report;
}

CommandReceiver::~CommandReceiver() {
  if (state_) close();
}

void CommandReceiver::close(std::string reason) {
  std::lock_guard lock(state_->mutex);
  if (!state_->closed) state_->closed_because = std::move(reason);
  state_->closed = true;
  state_->commands.clear();
  state_->queued_bytes = 0;
  state_->wake_receiver();
  state_->wake_senders();
}

void CommandReceiver::report(std::string what) {
  std::lock_guard lock(state_->mutex);
  if (state_->first_report) {
    ++state_->later_reports;
  } else {
    state_->first_report = std::move(what);
  }
}

Task<std::optional<RealtimeCommand>> CommandReceiver::receive() {
  auto& state = *state_;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    {
      std::lock_guard lock(state.mutex);
      if (!state.commands.empty()) {
        RealtimeCommand next = std::move(state.commands.front());
        state.commands.pop_front();
        state.queued_bytes -= queued_size(next);
        state.wake_senders();
        co_return next;
      }
      if (state.closed || !state.sender_alive) co_return std::nullopt;
      if (!state.wake_up) state.wake_up.emplace(executor);
      state.wake_up->expires_at(std::chrono::steady_clock::time_point::max());
      state.receiver_waiting = true;
    }
    asio::steady_timer& wake_up = *state.wake_up;
    co_await wake_up.async_wait(asio::as_tuple(asio::use_awaitable));
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    detail::end_if_cancelled(cancellation);
  }
}

std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t limit) {
  auto state = std::make_shared<detail::CommandQueueState>(limit);
  return {CommandSender(state), CommandReceiver(state)};
}

}  // namespace vantor::realtime
