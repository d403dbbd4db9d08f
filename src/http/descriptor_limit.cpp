#include "http/descriptor_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vantor::http {
namespace {

// What a transfer's first steps open at most: libcurl's resolver thread a pair ("getaddrinfo()
// thread failed to start", with no errno of its own), the resolver its hosts file, the connection
// its socket, TLS its trust roots. With fewer free than that, a step failed for want of one.
constexpr int kDescriptorsOfATransfer = 4;

// The errno of opening that many descriptors now: 0 when they could be opened.
int open_error_now() {
  int opened[kDescriptorsOfATransfer];
  int count = 0;
  int error = 0;
  for (; count < kDescriptorsOfATransfer; ++count) {
    opened[count] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened[count] < 0) {
      error = errno;
      break;
    }
  }
  for (int at = 0; at < count; ++at) ::close(opened[at]);
  return error;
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
