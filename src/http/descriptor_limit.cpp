#include "http/descriptor_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vantor::http {
namespace {

// The errno of opening one descriptor now: 0 when one could be opened.
int open_error_now() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return 0;
  }
  return errno;
}

std::string process_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "its RLIMIT_NOFILE";
  return "its RLIMIT_NOFILE of " + std::to_string(limit.rlim_cur);
}

}  // namespace

std::optional<std::string> descriptor_shortage(long os_error) {
  const long error = os_error == EMFILE || os_error == ENFILE ? os_error : open_error_now();
  if (error == EMFILE) {
    return "the process has no file descriptor left (EMFILE: all of " + process_limit() +
           " are open); each concurrent stream holds its own connection: raise the limit or open fewer at once";
  }
  if (error == ENFILE) return std::string("the system has no file descriptor left (ENFILE: its limit of open files is reached)");
  return std::nullopt;
}

}  // namespace vantor::http
