// The credential_process source: a program of the user's that prints credentials as JSON.
//
//   Result<std::vector<std::string>> argv = split_command_line(profile_value);
//   Result<Credentials> credentials = co_await run_credential_process(*argv, std::chrono::seconds(60));
//
// The command is run directly (posix_spawnp, the PATH searched), never through a shell: quotes
// group words and a backslash escapes one character, but "$", ";", "|", "`" and the like are
// plain characters of the arguments. The program's standard input is /dev/null, its standard
// error is the caller's; its standard output (at most 1 MiB) must be
//   {"Version": 1, "AccessKeyId": ..., "SecretAccessKey": ..., "SessionToken": ..., "Expiration": ...}
// with SessionToken and Expiration (RFC 3339) optional. A program that has not finished by the
// deadline is killed. Failures are Error::Authentication texts that never quote the output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "auth/aws/credentials.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::aws {

// Words as a POSIX shell splits them, without any expansion: white space separates; '...' is
// literal; "..." keeps white space and takes \" \\ \$ \` as escapes; \x outside quotes is x.
// An unclosed quote or an empty command is Error::Configuration.
Result<std::vector<std::string>> split_command_line(std::string_view command);

Result<Credentials> parse_process_output(std::string_view output);

Task<Result<Credentials>> run_credential_process(std::vector<std::string> argv, std::chrono::nanoseconds timeout);

}  // namespace vantor::aws
