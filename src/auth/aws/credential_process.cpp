#include "auth/aws/credential_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "json/declare.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "util/timestamp.hpp"

extern char** environ;

namespace vantor::aws {

struct ProcessCredentials {
  std::uint32_t version = 0;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> expiration;
};
VANTOR_JSON_RECORD(ProcessCredentials, (version, access_key_id, secret_access_key, session_token, expiration),
                   key("version", "Version"), key("access_key_id", "AccessKeyId"),
                   key("secret_access_key", "SecretAccessKey"), key("session_token", "SessionToken"),
                   key("expiration", "Expiration"))

namespace {

constexpr std::size_t kMaxOutputBytes = std::size_t{1} << 20;

Error process_error(std::string detail) { return Error::authentication("credential_process " + std::move(detail)); }

// The child until it has been waited for: killed and reaped if the caller goes away first
// (deadline, cancellation), so no process outlives its call and no zombie is left. It leads its
// own process group, so a shell script's children are killed with it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // The exit status once the child has ended, none while it runs.
  std::optional<int> poll() {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return std::nullopt;
    pid_ = 0;
    if (done < 0) return -1;
    return status;
  }
  void kill_now() const {
    if (pid_ > 0) kill(-pid_, SIGKILL);
  }

 private:
  pid_t pid_;
};

std::string describe_exit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended abnormally";
}

}  // namespace

Result<std::vector<std::string>> split_command_line(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 < command.size()) word += command[++i];
    } else if (c == '\'') {
      const std::size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return Error::configuration("credential_process has an unclosed ' quote");
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      bool closed = false;
      for (++i; i < command.size(); ++i) {
        const char d = command[i];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\' && i + 1 < command.size() && std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) {
          word += command[++i];
        } else {
          word += d;
        }
      }
      if (!closed) return Error::configuration("credential_process has an unclosed \" quote");
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return Error::configuration("credential_process is empty");
  return words;
}

Result<Credentials> parse_process_output(std::string_view output) {
  Result<ProcessCredentials> parsed = json::read<ProcessCredentials>(output);
  // The reader's own text may quote the values it read, secrets among them: it is not passed on.
  if (!parsed) {
    return process_error("printed output that is not the credentials JSON (Version, AccessKeyId, SecretAccessKey)");
  }
  if (parsed->version != 1) return process_error("printed Version " + std::to_string(parsed->version) + ", not 1");
  Credentials credentials{std::move(parsed->access_key_id), std::move(parsed->secret_access_key),
                          std::move(parsed->session_token), std::nullopt};
  if (parsed->expiration) {
    credentials.expiration = parse_rfc3339(*parsed->expiration);
    if (!credentials.expiration) return process_error("printed an Expiration that is not an RFC 3339 time");
  }
  return credentials;
}

Task<Result<Credentials>> run_credential_process(std::vector<std::string> argv, std::chrono::nanoseconds timeout) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) co_return process_error("could not be started: " + std::string(std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    co_return process_error("could not be started (" + argv[0] + "): " + std::strerror(spawned));
  }
  Child child(pid);

  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::posix::stream_descriptor output_pipe(executor, pipe_fds[0]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  boost::asio::steady_timer timer(executor, deadline);
  bool timed_out = false;
  timer.async_wait([&timed_out, &output_pipe, &child](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: the output ended in time (or the call is being torn down)
    timed_out = true;
    child.kill_now();
    output_pipe.cancel();
  });

  std::string output;
  char buffer[4096];
  while (true) {
    auto [ec, read] = co_await output_pipe.async_read_some(boost::asio::buffer(buffer),
                                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    output.append(buffer, read);
    if (ec) break;  // end of output, or cancelled by the deadline
    if (output.size() > kMaxOutputBytes) {
      timer.cancel();
      co_return process_error("printed more than 1 MiB");
    }
  }
  timer.cancel();
  if (timed_out) co_return process_error("did not finish within " + std::to_string(timeout / std::chrono::milliseconds(1)) + " ms");

  // The output has ended; the program is about to exit. Wait for it within the same deadline.
  std::optional<int> status;
  while (!(status = child.poll())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return process_error("did not finish within " + std::to_string(timeout / std::chrono::milliseconds(1)) + " ms");
    }
    co_await sleep(std::chrono::milliseconds(2));
  }
  if (*status != 0) co_return process_error(describe_exit(*status));
  co_return parse_process_output(output);
}

}  // namespace vantor::aws
