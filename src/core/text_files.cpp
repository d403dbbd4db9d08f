#include "core/text_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor {
namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Result<std::string> read_small_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO with no writer returns at once; the type is checked on
  // the opened file itself, so it cannot change between the check and the read.
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) return Error::configuration("Cannot read the file " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return Error::configuration("Cannot read the file " + path + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Error::configuration("The file " + path + " is not a regular file");
  if (static_cast<std::size_t>(info.st_size) > kLargestSmallFile) {
    return Error::configuration("The file " + path + " is larger than 1 MiB");
  }
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t read_now = read(file.fd, buffer, sizeof buffer);
    if (read_now < 0 && errno == EINTR) continue;
    if (read_now < 0) return Error::configuration("Cannot read the file " + path + ": " + std::strerror(errno));
    if (read_now == 0) return text;
    text.append(buffer, static_cast<std::size_t>(read_now));
    // A file that grows while it is read is held to the same bound.
    if (text.size() > kLargestSmallFile) return Error::configuration("The file " + path + " is larger than 1 MiB");
  }
}

std::optional<std::string> read_whole_file(const std::string& path) {
  Result<std::string> text = read_small_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace vantor
