// Job polling: the turns of the status reads and the cancel request of a job given up.
#include "providers/job_polling.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime/runtime.hpp"

namespace vantor::providers {

namespace {

// The request lives in this frame, so it outlives the owner that gave it away.
Task<void> send_detached(JobCancellation::Send send) { co_await send(); }

}  // namespace

JobCancellation::~JobCancellation() {
  if (!armed_ || !send_ || !executor_) return;
  try {
    boost::asio::co_spawn(executor_, send_detached(std::move(send_)), boost::asio::detached);
  } catch (...) {
    // A runtime that is shutting down takes no new work; the job then runs to its end.
  }
}

Task<void> JobCancellation::cancel_now() {
  if (!armed_ || !send_) co_return;
  co_await send_();
  armed_ = false;
}

Task<Result<void>> JobPoller::next_turn() {
  if (first_) {
    first_ = false;
  } else {
    co_await sleep(schedule_.interval);
  }
  if (std::chrono::steady_clock::now() - started_ > schedule_.max_wait) {
    co_await cancellation_.cancel_now();
    co_return Error::timeout();
  }
  co_return Result<void>{};
}

}  // namespace vantor::providers
