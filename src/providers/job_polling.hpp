// Waiting for a job that a service runs on its own (a Replicate prediction, a RunPod job): its
// status is read at once and then every `interval` until it is final or `max_wait` has passed,
// on the runtime's timer. A caller that gives up (the call is cancelled or dropped, the wait
// times out, a status read fails) has the job cancelled on the service, so it is not billed on.
//
//   JobPoller poller(schedule, JobCancellation(executor, [engine, cancel]() -> Task<void> {
//     Result<http::HttpResponse> ignored = co_await engine.exchange(cancel);
//   }));
//   Result<Prediction> done = co_await poll_job<Prediction>(poller, read_status, settle);
//
// `read()` gives Task<Result<Status>>; `settle(Status&)` gives std::optional<Result<T>>: the
// outcome once the status is final (success or the job's failure), none while it runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "core/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

// A cancel request is a courtesy to the caller's bill: a call that has already given up does not
// wait the whole request timeout for it.
inline constexpr std::chrono::seconds kCancelRequestTimeout{10};

struct PollSchedule {
  std::chrono::nanoseconds interval = std::chrono::milliseconds(500);
  std::chrono::nanoseconds max_wait = std::chrono::seconds(300);
};

// The cancel request of one job, sent unless the job is settled first. Sent in place by
// cancel_now(); when the owner is destroyed still armed (a cancelled or dropped call), it is
// sent in the background on `executor`, since nobody waits any more.
class JobCancellation {
 public:
  using Send = std::function<Task<void>()>;

  JobCancellation(boost::asio::any_io_executor executor, Send send)
      : executor_(std::move(executor)), send_(std::move(send)) {}
  JobCancellation(JobCancellation&& other) noexcept
      : executor_(std::move(other.executor_)), send_(std::move(other.send_)), armed_(std::exchange(other.armed_, false)) {}
  JobCancellation& operator=(JobCancellation&&) = delete;
  ~JobCancellation();

  // The job reached a final status: nothing to cancel.
  void settle() noexcept { armed_ = false; }
  bool armed() const noexcept { return armed_; }
  // The background send goes to the executor of the latest caller (a stream's consumer).
  void rebind(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }
  // Sends the cancel request now and waits for it; its outcome is not looked at.
  Task<void> cancel_now();

 private:
  boost::asio::any_io_executor executor_;
  Send send_;
  bool armed_ = true;
};

class JobPoller {
 public:
  JobPoller(PollSchedule schedule, JobCancellation cancellation)
      : schedule_(schedule), cancellation_(std::move(cancellation)), started_(std::chrono::steady_clock::now()) {}

  // Waits until the next status read is due: at once the first time, one interval later after
  // that. Past the deadline the job is cancelled and the answer is Error::Timeout.
  Task<Result<void>> next_turn();
  // The job is final: polling ends and nothing is cancelled.
  void finished() noexcept { cancellation_.settle(); }
  // The caller gives up (a failed read): the job is cancelled now.
  Task<void> give_up() { return cancellation_.cancel_now(); }
  JobCancellation& cancellation() noexcept { return cancellation_; }

 private:
  PollSchedule schedule_;
  JobCancellation cancellation_;
  std::chrono::steady_clock::time_point started_;
  bool first_ = true;
};

template <class T, class Read, class Settle>
Task<Result<T>> poll_job(JobPoller& poller, Read read, Settle settle) {
  while (true) {
    Result<void> turn = co_await poller.next_turn();
    if (!turn) co_return std::move(turn).error();
    auto status = co_await read();
    if (!status) {
      co_await poller.give_up();
      co_return std::move(status).error();
    }
    std::optional<Result<T>> outcome = settle(*status);
    if (outcome) {
      poller.finished();
      co_return std::move(*outcome);
    }
  }
}

}  // namespace vantor::providers
