// The queue between a session and its writer: first in first out, one receiving end, bounded by
// the bytes it holds. A send of text or audio waits (cancellably) while the queue holds
// `kQueueLimit` bytes or more than that with its own command, so a service that reads slowly
// slows its callers instead of growing the queue; a command larger than the bound waits for an
// empty queue. A configuration is queued without waiting (replacing it never waits): one that
// follows a configuration still queued takes its place, so configurations in a row hold the room
// of one, and its texts count toward the bound later sends wait for. The queue closes for good
// when the receiving end closes it (saying why, when it knows) or is gone; sending then fails and
// the command is dropped.
//
// The receiving end also reports what the service said went wrong; the sending end takes each
// report once (the session's next operation tells its caller), and the queue stays open.
//
//   auto [sender, receiver] = make_command_queue();
//   if (!co_await sender.send(SendText{"hi"})) sender.refusal();  // "channel closed" and why, if known
//   while (auto command = co_await receiver.receive()) ...        // on the writer's strand
//   receiver.report("the service sent an error: ...");            // sender.take_report() has it
//   receiver.close("the server closed the connection with code 4000");
//
// Dropping the sending end lets the receiver take what is queued and then see the end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "providers/realtime/realtime_command.hpp"
#include "runtime/task.hpp"

namespace vantor::realtime {

inline constexpr std::string_view kChannelClosed = "channel closed";
// What the queue may hold before sends wait.
inline constexpr std::size_t kQueueLimit = 4u * 1024 * 1024;

namespace detail {
struct CommandQueueState;
}

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::CommandQueueState> state) noexcept : state_(std::move(state)) {}
  CommandSender(CommandSender&&) noexcept = default;
  CommandSender& operator=(CommandSender&&) noexcept = default;
  ~CommandSender();

  // Queues the command once there is room, waiting on the calling coroutine's executor; false
  // when the queue is (or while waiting becomes) closed. Cancellable. Thread-safe.
  Task<bool> send(RealtimeCommand command) const;
  // Queues the command at once, whatever the queue holds (a configuration in place of one still
  // queued last); false when the queue is closed.
  bool send_now(RealtimeCommand command) const;
  // Whether sends are still taken.
  bool is_open() const;
  // The text of a refused send: "channel closed", then ": " and the reason the queue was closed
  // with, when it was given one.
  std::string refusal() const;
  // What the receiving end reported since the last call, if anything: the first report, and how
  // many followed it.
  std::optional<std::string> take_report() const;

 private:
  std::shared_ptr<detail::CommandQueueState> state_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueueState> state) noexcept : state_(std::move(state)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  // The next command, waiting for one on the calling coroutine's executor (which must stay the
  // same across calls); none once the queue is closed, or once the sender is gone and nothing is
  // left. Cancellable.
  Task<std::optional<RealtimeCommand>> receive();
  // Closes the queue: what is queued is dropped, later sends fail and waiting sends end. A pending
  // receive ends. The first reason given is the one refused sends report. Thread-safe.
  void close(std::string reason = {});
  // Leaves a report for the sending end. Thread-safe.
  void report(std::string what);

 private:
  std::shared_ptr<detail::CommandQueueState> state_;
};

std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t limit = kQueueLimit);

// The bytes a command keeps queued: its text, audio or the texts of its configuration.
std::size_t queued_size(const RealtimeCommand& command);

}  // namespace vantor::realtime
