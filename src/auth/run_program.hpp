// Running a credential helper program (gcloud) from a coroutine: no shell, an argument vector,
// a deadline, and its standard output collected without blocking the runtime.
//
//   Result<auth::ProgramOutput> out = co_await auth::run_program(
//       {"/usr/bin/gcloud", "config", "config-helper", "--format=json"}, std::chrono::seconds(30));
//
// argv[0] is the program's path, run as it is (never looked up, never through a shell, so no
// text in the arguments is interpreted). Standard input is /dev/null, standard error is
// discarded; the child inherits the environment. At the deadline, or when the output passes
// `max_output` bytes, the child is killed and the call fails. Failures are Error::Other naming the
// program's file name only.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::auth {

struct ProgramOutput {
  int exit_status = 0;  // the status of a normal exit; a child killed by a signal is an error
  std::string standard_output;
};

Task<Result<ProgramOutput>> run_program(std::vector<std::string> argv, std::chrono::nanoseconds deadline,
                                        std::size_t max_output = std::size_t{1} << 20);

}  // namespace vantor::auth
