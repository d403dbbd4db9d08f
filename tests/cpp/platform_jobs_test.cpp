// Polling a job on the service's side: the turns of the status reads, the deadline, and the
// cancel request of a job that the caller gives up on (a failed read, the deadline, a cancelled
// or dropped call), against a scripted job instead of the network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "providers/job_polling.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using namespace std::chrono_literals;
using providers::JobCancellation;
using providers::JobPoller;
using providers::PollSchedule;
using Clock = std::chrono::steady_clock;

namespace {

// A job that answers its status reads from a script: a read returns the number of reads so far,
// or an error once `fail_at` is reached; it is final at `final_at`.
struct ScriptedJob {
  int final_at = 0;  // 0: never
  int fail_at = 0;   // 0: never
  std::mutex mutex;
  std::vector<Clock::time_point> reads;
  std::atomic<int> cancels{0};

  Task<Result<int>> read() {
    std::lock_guard lock(mutex);
    reads.push_back(Clock::now());
    const int count = static_cast<int>(reads.size());
    if (count == fail_at) co_return Error::server(502, "bad gateway");
    co_return count;
  }

  std::optional<Result<int>> settle(int count) const {
    if (final_at != 0 && count >= final_at) return Result<int>(count * 10);
    return std::nullopt;
  }

  Task<Result<int>> poll(PollSchedule schedule) {
    boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    JobPoller poller(schedule, JobCancellation(executor, [this]() -> Task<void> {
                       ++cancels;
                       co_return;
                     }));
    co_return co_await providers::poll_job<int>(
        poller, [this] { return read(); }, [this](int& count) { return settle(count); });
  }
};

bool eventually(const std::function<bool()>& condition) {
  for (auto deadline = Clock::now() + 3s; Clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    if (condition()) return true;
  }
  return condition();
}

TEST(JobPolling, ReadsAtOnceThenEveryIntervalUntilFinal) {
  Runtime runtime({.mode = RuntimeOptions::Mode::CurrentThread});
  ScriptedJob job;
  job.final_at = 4;
  const Clock::time_point started = Clock::now();
  Result<int> outcome = runtime.block_on(job.poll({.interval = 40ms, .max_wait = 10s}));

  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, 40);
  ASSERT_EQ(job.reads.size(), 4U);
  EXPECT_LT(job.reads[0] - started, 30ms) << "the first read does not wait";
  for (std::size_t i = 1; i < job.reads.size(); ++i) {
    const auto gap = job.reads[i] - job.reads[i - 1];
    EXPECT_GE(gap, 40ms) << "read " << i;
    EXPECT_LT(gap, 200ms) << "read " << i;
  }
  EXPECT_EQ(job.cancels, 0) << "a finished job is not cancelled";
}

TEST(JobPolling, GivingUpCancelsTheJob) {
  struct Case {
    const char* name;
    int fail_at;
    PollSchedule schedule;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"deadline passed", 0, {.interval = 20ms, .max_wait = 90ms}, ErrorKind::Timeout},
      {"status read failed", 3, {.interval = 10ms, .max_wait = 10s}, ErrorKind::Server},
  };
  for (const Case& c : cases) {
    Runtime runtime({.mode = RuntimeOptions::Mode::CurrentThread});
    ScriptedJob job;
    job.fail_at = c.fail_at;
    const Clock::time_point started = Clock::now();
    Result<int> outcome = runtime.block_on(job.poll(c.schedule));
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().kind(), c.expected) << c.name;
    EXPECT_EQ(job.cancels, 1) << c.name << ": the cancel request is sent before the call returns";
    if (c.expected == ErrorKind::Timeout) {
      EXPECT_GE(Clock::now() - started, c.schedule.max_wait) << c.name;
      EXPECT_LT(Clock::now() - started, c.schedule.max_wait + 200ms) << c.name;
    }
  }
}

TEST(JobPolling, ACancelledCallCancelsTheJobInTheBackground) {
  Runtime runtime({.mode = RuntimeOptions::Mode::MultiThread, .worker_threads = 2});
  ScriptedJob job;
  std::atomic<bool> ended_cancelled{false};
  SpawnHandle handle = runtime.spawn(job.poll({.interval = 20ms, .max_wait = 10s}),
                                     [&](TaskOutcome<Result<int>> outcome) { ended_cancelled = outcome.cancelled(); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(job.mutex);
    return job.reads.size() >= 3;
  }));
  handle.cancel();
  ASSERT_TRUE(eventually([&] { return ended_cancelled.load(); }));
  ASSERT_TRUE(eventually([&] { return job.cancels == 1; }));
  std::size_t reads_then = 0;
  {
    std::lock_guard lock(job.mutex);
    reads_then = job.reads.size();
  }
  std::this_thread::sleep_for(80ms);
  std::lock_guard lock(job.mutex);
  EXPECT_EQ(job.reads.size(), reads_then) << "polling stopped";
}

TEST(JobPolling, AMovedCancellationIsSentOnceAndASettledOneNever) {
  Runtime runtime({.mode = RuntimeOptions::Mode::CurrentThread});
  std::atomic<int> sent{0};
  runtime.block_on([&]() -> Task<void> {
    boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    auto send = [&]() -> Task<void> {
      ++sent;
      co_return;
    };
    {
      JobCancellation settled(executor, send);
      settled.settle();
      JobCancellation armed(executor, send);
      JobCancellation moved(std::move(armed));
      co_await moved.cancel_now();
      co_await moved.cancel_now();
    }
    { JobCancellation dropped(executor, send); }
    co_await sleep(10ms);  // the background send of the dropped one runs here
  }());
  EXPECT_EQ(sent, 2);
}

}  // namespace
