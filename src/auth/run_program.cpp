#include "auth/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// The child's end of the pipe becomes its standard output; everything else is /dev/null. The
// signal mask and dispositions are reset: a runtime thread may block signals, and Python ignores
// SIGPIPE, both of which a child would otherwise inherit.
Result<pid_t> spawn(const std::vector<std::string>& argv, int output_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return failure(argv.front(), std::string("could not be started: ") + std::strerror(spawned));
  return pid;
}

struct Reaped {
  std::optional<int> status;  // none: unknown (SIGCHLD is ignored, so the system reaps children)
  bool killed = false;        // it was still running at the deadline
};

// Reaps the child, waiting (without blocking the thread) until `deadline`, then killing it.
// Cancelled meanwhile, it kills the child too: nothing is left running or unreaped.
Task<Reaped> reap(pid_t pid, Steady::time_point deadline) {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  while (true) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) co_return Reaped{status, false};
    if (done < 0 && errno != EINTR) co_return Reaped{};
    boost::system::error_code ec;
    if (done == 0 && Steady::now() < deadline) {
      pause.expires_after(std::chrono::milliseconds(5));
      co_await pause.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    if (done == 0 && (ec || Steady::now() >= deadline)) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      co_return Reaped{std::nullopt, true};
    }
  }
}

}  // namespace

Task<Result<ProgramOutput>> run_program(std::vector<std::string> argv, std::chrono::nanoseconds deadline,
                                        std::size_t max_output) {
  if (argv.empty()) co_return Error::other("No program to run");
  const Steady::time_point ends_at = Steady::now() + deadline;
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) co_return failure(argv.front(), "could not be started: no pipe");
  Result<pid_t> pid = spawn(argv, fds[1]);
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
      if (reaped) return;
      kill(pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  } child{*pid};

  const auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor output(executor, fds[0]);
  boost::asio::steady_timer timer(executor, ends_at);
  // The deadline closes the pipe's wait; the read loop then stops and the child is killed below.
  bool timed_out = false;
  timer.async_wait([&output, &timed_out](boost::system::error_code ec) {
    if (ec) return;
    timed_out = true;
    output.cancel();
  });

  ProgramOutput result;
  bool too_long = false;
  std::array<char, 4096> buffer{};
  while (true) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await output.async_read_some(boost::asio::buffer(buffer), boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    result.standard_output.append(buffer.data(), n);
    if (result.standard_output.size() > max_output) {
      too_long = true;
      break;
    }
    if (ec) break;  // the end of the output, the deadline, or a read failure
  }
  timer.cancel();
  output.close();
  // Past the deadline or with too much output, the child is killed at once.
  const Reaped reaped = co_await reap(*pid, timed_out || too_long ? Steady::now() : ends_at);
  child.reaped = true;
  // Let the timer's cancelled handler run before its captures go away.
  boost::asio::steady_timer settle(executor, Steady::now());
  boost::system::error_code ignored;
  co_await settle.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));

  if (too_long) co_return failure(argv.front(), "wrote more output than expected");
  if (timed_out || reaped.killed) co_return failure(argv.front(), "timed out");
  if (const std::optional<int>& status = reaped.status) {
    if (WIFSIGNALED(*status)) co_return failure(argv.front(), "was killed by signal " + std::to_string(WTERMSIG(*status)));
    result.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  co_return result;
}

}  // namespace vantor::auth
