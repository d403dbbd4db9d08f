// Where a signer gets its AWS credentials from: one asynchronous operation, shared by every call
// of a provider (implementations are immutable or lock their own cache).
#pragma once

#include <memory>

#include "auth/aws/credentials.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::aws {

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Credentials valid for at least a few more minutes, or an Error::Authentication (nothing
  // found, or a source refused) / Error::Configuration (a source set up wrongly) naming the
  // sources tried. Never waits without a deadline.
  virtual Task<Result<Credentials>> resolve() const = 0;
};

using SharedCredentialsProvider = std::shared_ptr<const CredentialsProvider>;

}  // namespace vantor::aws
