#include "auth/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

extern char** environ;

namespace vantor::auth {
namespace {

using Steady = std::chrono::steady_clock;

Error failure(const std::string& program, std::string_view what) {
  return Error::other(std::filesystem::path(program).filename().string() + " " + std::string(what));
}

// The child's end of the pipe becomes its standard output; standard input is /dev/null. The
// signal mask and dispositions are reset: a runtime thread may block signals, and Python ignores
// SIGPIPE, both of which a child would otherwise inherit. The child leads a new process group.
Result<pid_t> spawn(const std::vector<std::string>& argv, int output_fd, const ProgramOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  if (!options.inherit_standard_error) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = options.search_path
                          ? posix_spawnp(&pid, argv.front().c_str(), &actions, &attributes, args.data(), environ)
                          : posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return failure(argv.front(), std::string("could not be started: ") + std::strerror(spawned));
  return pid;
}

// waitpid, resumed after a signal.
pid_t wait_for(pid_t pid, int& status, int flags) {
  pid_t done = 0;
  while ((done = waitpid(pid, &status, flags)) < 0 && errno == EINTR) {
  }
  return done;
}

// Kills the child's whole process group (the helper and what it started) and reaps the child.
void kill_and_reap(pid_t pid) {
  kill(-pid, SIGKILL);
  int status = 0;
  wait_for(pid, status, 0);
}

// Cancels the waits on a descriptor once a deadline passes. `disarm` must be awaited before it
// goes away: the timer's handler refers to it and runs even when cancelled.
class DescriptorDeadline {
 public:
  DescriptorDeadline(boost::asio::posix::stream_descriptor& watched, Steady::time_point at)
      : timer_(watched.get_executor(), at) {
    timer_.async_wait([this, &watched](boost::system::error_code ec) {
      if (ec) return;
      passed_ = true;
      watched.cancel();
    });
  }

  bool passed() const { return passed_; }

  Task<void> disarm() {
    timer_.cancel();
    boost::asio::steady_timer settle(timer_.get_executor(), Steady::now());
    boost::system::error_code ignored;
    co_await settle.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  }

 private:
  boost::asio::steady_timer timer_;
  bool passed_ = false;
};

struct Reaped {
  std::optional<int> status;  // none: unknown (SIGCHLD is ignored, so the system reaps children)
  bool killed = false;        // it was still running at the deadline
};

// Whether the child of `pidfd` has ended, asked of the descriptor itself without waiting.
bool pidfd_ended(int pidfd) {
  pollfd probe{.fd = pidfd, .events = POLLIN, .revents = 0};
  return poll(&probe, 1, 0) == 1 && (probe.revents & POLLIN) != 0;
}

// Waits (without blocking the thread) for the child to end until `deadline`, then kills it. The
// end is awaited on a pidfd, which becomes readable when the child exits. A wake-up alone does not
// prove it: the reactor can report readiness for a descriptor number that was just closed (the
// output pipe's) and taken again by the pidfd, so the pidfd is asked again before the child is
// waited for, and a false report is waited past.
Task<Reaped> reap(pid_t pid, Steady::time_point deadline) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  bool ended_in_time = false;
  if (pidfd >= 0 && Steady::now() < deadline) {
    boost::asio::posix::stream_descriptor ended(executor, pidfd);
    DescriptorDeadline expiry(ended, deadline);
    while (!expiry.passed() && !pidfd_ended(pidfd)) {
      boost::system::error_code ec;
      co_await ended.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (ec && ec != boost::asio::error::operation_aborted) break;  // the reactor cannot watch it
    }
    ended_in_time = !expiry.passed() && pidfd_ended(pidfd);
    co_await expiry.disarm();
  } else if (pidfd >= 0) {
    close(pidfd);
  }
  // An ended child is waited for (it is reapable at once); without a pidfd (a kernel before 5.3)
  // a child whose output has ended is waited for until it exits.
  const bool block = ended_in_time || (pidfd < 0 && Steady::now() < deadline);
  const pid_t done = wait_for(pid, status, block ? 0 : WNOHANG);
  if (done == pid) co_return Reaped{status, false};
  if (done < 0) co_return Reaped{};
  kill_and_reap(pid);
  co_return Reaped{std::nullopt, true};
}

}  // namespace

Task<Result<ProgramRun>> run_program(std::vector<std::string> argv, ProgramOptions options) {
  if (argv.empty()) co_return Error::other("No program to run");
  const Steady::time_point ends_at = Steady::now() + options.deadline;
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) co_return failure(argv.front(), "could not be started: no pipe");
  Result<pid_t> pid = spawn(argv, fds[1], options);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    co_return std::move(pid).error();
  }

  // A call abandoned midway (cancelled) still leaves no child running or unreaped.
  struct Child {
    pid_t pid;
    bool reaped = false;
    ~Child() {
      if (!reaped) kill_and_reap(pid);
    }
  } child{*pid};

  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor output(executor, fds[0]);
  // The deadline closes the pipe's wait; the read loop then stops and the child is killed below.
  DescriptorDeadline expiry(output, ends_at);

  ProgramRun run;
  bool too_long = false;
  std::array<char, 4096> buffer{};
  while (true) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await output.async_read_some(boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    run.standard_output.append(buffer.data(), n);
    if (run.standard_output.size() > options.max_output) {
      too_long = true;
      break;
    }
    if (ec) break;  // the end of the output, the deadline, or a read failure
  }
  co_await expiry.disarm();
  const bool timed_out = expiry.passed();
  output.close();
  // Past the deadline or with too much output, the child is killed at once.
  const Reaped reaped = co_await reap(*pid, timed_out || too_long ? Steady::now() : ends_at);
  child.reaped = true;

  if (too_long) {
    run.end = ProgramEnd::TooMuchOutput;
  } else if (timed_out || reaped.killed) {
    run.end = ProgramEnd::TimedOut;
  } else if (reaped.status && WIFSIGNALED(*reaped.status)) {
    run.end = ProgramEnd::Signalled;
    run.code = WTERMSIG(*reaped.status);
  } else if (reaped.status) {
    run.code = WIFEXITED(*reaped.status) ? WEXITSTATUS(*reaped.status) : -1;
  }
  co_return run;
}

Task<Result<ProgramOutput>> run_program(std::vector<std::string> argv, std::chrono::nanoseconds deadline,
                                        std::size_t max_output) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  const ProgramOptions options{.deadline = deadline, .max_output = max_output};
  Result<ProgramRun> run = co_await run_program(std::move(argv), options);
  if (!run) co_return std::move(run).error();
  switch (run->end) {
    case ProgramEnd::TooMuchOutput: co_return failure(program, "wrote more output than expected");
    case ProgramEnd::TimedOut: co_return failure(program, "timed out");
    case ProgramEnd::Signalled: co_return failure(program, "was killed by signal " + std::to_string(run->code));
    case ProgramEnd::Exited: break;
  }
  co_return ProgramOutput{run->code, std::move(run->standard_output)};
}

}  // namespace vantor::auth
