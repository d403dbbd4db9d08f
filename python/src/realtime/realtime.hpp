// The Python classes RealtimeProvider and RealtimeSession over the core realtime session
// (providers/realtime/openai_realtime.hpp). The provider owns a multi-threaded runtime; each
// session shares it, so the runtime stops only when the provider and all of its sessions are
// gone, and then only after their writers have sent what was queued (within a bound, with the
// interpreter lock released). Every error of these classes is a RuntimeError with the error's
// full text.
#pragma once

#include <memory>
#include <string>

#include "glue/glue.hpp"
#include "providers/realtime/openai_realtime.hpp"
#include "types/async_lock.hpp"

namespace vantor::py {

// One handle on the runtime, given up with the interpreter lock held (objects' deallocation, the
// methods' own frames); when it is the last, the wait for the writers and the shutdown happen with
// the lock released.
class SharedSessionRuntime {
 public:
  explicit SharedSessionRuntime(std::shared_ptr<realtime::SessionRuntime> runtime) noexcept : runtime_(std::move(runtime)) {}
  SharedSessionRuntime(const SharedSessionRuntime&) = default;
  SharedSessionRuntime(SharedSessionRuntime&&) noexcept = default;
  SharedSessionRuntime& operator=(const SharedSessionRuntime&) = delete;
  SharedSessionRuntime& operator=(SharedSessionRuntime&&) = delete;
  ~SharedSessionRuntime();

  realtime::SessionRuntime& operator*() const noexcept { return *runtime_; }
  realtime::SessionRuntime* operator->() const noexcept { return runtime_.get(); }

 private:
  std::shared_ptr<realtime::SessionRuntime> runtime_;
};

struct RealtimeProviderHandle {
  std::string api_key;  // never shown
  std::string model;
  SharedSessionRuntime runtime;
};

// The core session behind the lock that admits one of its operations at a time.
struct LockedSession {
  explicit LockedSession(realtime::RealtimeSession opened) : session(std::move(opened)) {}
  AsyncLock lock;
  realtime::RealtimeSession session;
};

struct RealtimeSessionHandle {
  RealtimeSessionHandle(std::shared_ptr<LockedSession> session, SharedSessionRuntime runtime)
      : session(std::move(session)), runtime(std::move(runtime)) {}
  RealtimeSessionHandle(RealtimeSessionHandle&&) noexcept = default;
  // The session goes first: its queue closes, and its writer drains it, before the runtime may stop.
  ~RealtimeSessionHandle() { session.reset(); }

  std::shared_ptr<LockedSession> session;
  SharedSessionRuntime runtime;
};

}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RealtimeProviderHandle>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RealtimeSessionHandle>::spec;
