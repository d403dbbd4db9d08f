// The runtime: block_on and spawn in both modes, cancellation, shutdown with work in flight, fork.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "client_log_capture.hpp"
#include "core/log.hpp"
#include "http/http_client.hpp"
#include "http_test_server.hpp"
#include "runtime/runtime.hpp"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;

Task<int> answer_after(std::chrono::milliseconds delay, int value) {
  co_await sleep(delay);
  co_return value;
}

Task<int> fail_after_a_while() {
  co_await sleep(1ms);
  throw std::runtime_error("task failed");
}

// Posts a handler behind itself, then ends at once.
Task<int> post_then_answer(std::atomic<int>* ran, int value) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::post(executor, [ran] { ++*ran; });
  co_return value;
}

const RuntimeOptions kModes[] = {
    RuntimeOptions{.mode = RuntimeOptions::Mode::MultiThread, .worker_threads = 2},
    RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread},
};

TEST(Runtime, BlockOnReturnsTheValueOrRethrowsInBothModes) {
  for (const RuntimeOptions& options : kModes) {
    Runtime runtime(options);
    EXPECT_EQ(runtime.block_on(answer_after(5ms, 42)), 42);
    EXPECT_THROW(runtime.block_on(fail_after_a_while()), std::runtime_error);
    EXPECT_FALSE(Runtime::on_runtime_thread());
  }
}

TEST(Runtime, BlockOnFromARuntimeThreadFailsInsteadOfDeadlocking) {
  for (const RuntimeOptions& options : kModes) {
    Runtime runtime(options);
    auto nested = [&]() -> Task<bool> {
      EXPECT_TRUE(Runtime::on_runtime_thread());
      try {
        runtime.block_on(answer_after(1ms, 1));
      } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("block_on called from a runtime thread"), std::string::npos);
        co_return true;
      }
      co_return false;
    };
    EXPECT_TRUE(runtime.block_on(nested()));
  }
}

TEST(Runtime, SpawnReportsOnARuntimeThreadAndCancelStopsTheTask) {
  Runtime runtime(RuntimeOptions{.worker_threads = 2});
  std::atomic<int> value{0};
  std::atomic<bool> on_runtime{false};
  std::atomic<bool> cancelled{false};
  std::atomic<int> finished{0};
  runtime.spawn(answer_after(1ms, 7), [&](TaskOutcome<int> outcome) {
    value = outcome.value.value_or(-1);
    on_runtime = Runtime::on_runtime_thread();
    ++finished;
  });
  SpawnHandle sleeper = runtime.spawn(sleep(1h), [&](TaskOutcome<void> outcome) {
    cancelled = outcome.cancelled() && !outcome.value;
    ++finished;
  });
  sleeper.cancel();
  sleeper.cancel();  // idempotent
  ASSERT_TRUE(LoopbackServer::eventually([&] { return finished == 2; }));
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(on_runtime);
  EXPECT_TRUE(cancelled);
  sleeper.cancel();  // after the end: nothing happens
}

// A runtime gives an ended task's state to its next task; the ended task's handle must not reach it.
TEST(Runtime, AHandleOfAnEndedTaskCancelsNoLaterTask) {
  for (const RuntimeOptions& options : kModes) {
    Runtime runtime(options);
    std::atomic<bool> first_done{false};
    SpawnHandle first = runtime.spawn(answer_after(1ms, 1), [&](TaskOutcome<int>) { first_done = true; });
    ASSERT_TRUE(runtime.wait_until([&] { return first_done.load(); }));
    auto cancel_the_first_then_answer = [&]() -> Task<int> {
      first.cancel();
      co_return co_await answer_after(5ms, 2);
    };
    EXPECT_EQ(runtime.block_on(cancel_the_first_then_answer()), 2);
  }
}

TEST(Runtime, DestructionCancelsWorkInFlightAndDoesNotWaitForeverForStubbornTasks) {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> stubborn_reported{false};
  {
    Runtime runtime(RuntimeOptions{.worker_threads = 2, .shutdown_grace = 200ms});
    runtime.spawn(sleep(1h), [&](TaskOutcome<void> outcome) { cancelled = outcome.cancelled(); });
    // Ignores cancellation: waits on a timer no cancellation slot reaches.
    runtime.spawn(
        [](boost::asio::io_context& io) -> Task<void> {
          boost::asio::steady_timer timer(io, 1h);
          co_await timer.async_wait(boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                                                        boost::asio::use_awaitable));
        }(runtime.context()),
        [&](TaskOutcome<void>) { stubborn_reported = true; });
  }
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(stubborn_reported);  // destroyed with the io_context, its callback never called
}

TEST(Runtime, CurrentThreadRunsSpawnedWorkOnlyInsideBlockOn) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  std::atomic<int> done{0};
  runtime.spawn(answer_after(0ms, 1), [&](TaskOutcome<int> outcome) { done = *outcome.value; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done, 0);
  runtime.block_on(sleep(10ms));
  EXPECT_EQ(done, 1);
}

TEST(Runtime, CurrentThreadServesSeveralWaitingThreadsInTurns) {
  // Each thread's task ends at a different time; whichever thread drives runs the others' tasks,
  // and every thread gets its own answer back.
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  constexpr int kThreads = 6;
  std::vector<int> answers(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { answers[i] = runtime.block_on(answer_after(std::chrono::milliseconds(5 * (kThreads - i)), i)); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(answers[i], i);
}

Task<int> emit_between_sleeps(std::uint64_t tag) {
  co_await sleep(1ms);
  log::emit(log::Level::Info, "vantor::test", {{"message", std::string("step")}, {"tag", tag}});
  co_await sleep(1ms);
  co_return static_cast<int>(tag);
}

// Where a sink saw each event: the event's tag and the thread it ran on.
struct SeenEvents {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::uint64_t, std::thread::id>> events;

  log::Sink sink() {
    return [this](const log::Event& event) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::get<std::uint64_t>(event.fields[1].value), std::this_thread::get_id());
      arrived.notify_all();
    };
  }
};

TEST(Runtime, CurrentThreadGivesEachTasksLogEventsToTheThreadThatWaitsForIt) {
  // Whichever thread drives runs the others' handlers; each event still reaches the sink on the
  // thread whose task emitted it (a log filter reading that thread's state tags the right call).
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  SeenEvents seen;
  log::Sink previous = log::set_sink(seen.sink());
  constexpr int kThreads = 8;
  constexpr int kCalls = 20;
  std::vector<std::thread::id> callers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      callers[i] = std::this_thread::get_id();
      for (int call = 0; call < kCalls; ++call) EXPECT_EQ(runtime.block_on(emit_between_sleeps(i)), i);
    });
  }
  for (auto& thread : threads) thread.join();
  log::set_sink(std::move(previous));
  ASSERT_EQ(seen.events.size(), std::size_t{kThreads * kCalls});
  for (const auto& [tag, thread] : seen.events) EXPECT_EQ(thread, callers[tag]) << "the event of thread " << tag;
}

TEST(Runtime, WorkersHandTheirLogEventsToTheDeliveringThreadSoASinkThatWaitsHoldsUpNoWork) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::MultiThread,
                                 .worker_threads = 1,
                                 .worker_events = RuntimeOptions::WorkerEvents::ToDeliveringThread});
  SeenEvents seen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  log::Sink record = seen.sink();
  log::Sink previous = log::set_sink([&](const log::Event& event) {
    released.wait();  // a sink that waits (for logging's lock, say) while the work goes on
    record(event);
  });
  std::thread::id worker;
  auto note_worker = [&worker]() -> Task<void> {
    worker = std::this_thread::get_id();
    co_return;
  };
  runtime.block_on(note_worker());
  EXPECT_EQ(runtime.block_on(emit_between_sleeps(1)), 1);
  EXPECT_EQ(runtime.block_on(emit_between_sleeps(2)), 2);
  release.set_value();
  {
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.arrived.wait_for(lock, 10s, [&] { return seen.events.size() == 2; }));
  }
  log::set_sink(std::move(previous));
  EXPECT_EQ(seen.events[0].first, 1U);  // in the order emitted
  EXPECT_EQ(seen.events[1].first, 2U);
  EXPECT_EQ(seen.events[0].second, seen.events[1].second);
  EXPECT_NE(seen.events[0].second, worker);
  EXPECT_NE(seen.events[0].second, std::this_thread::get_id());
}

TEST(Runtime, WaitUntilGivesUpAtItsDeadlineAndTheWorkGoesOnAtTheNextWait) {
  for (const RuntimeOptions& options : kModes) {
    Runtime runtime(options);
    std::atomic<bool> finished{false};
    runtime.spawn(answer_after(60ms, 1), [&](TaskOutcome<int>) { finished = true; });
    auto is_finished = [&] { return finished.load(); };
    EXPECT_FALSE(runtime.wait_until(is_finished, std::chrono::steady_clock::now() + 5ms));
    EXPECT_TRUE(runtime.wait_until(is_finished, std::chrono::steady_clock::now() + 5s));
  }
}

TEST(Runtime, RunReadyRunsPostedWorkOfACurrentThreadRuntimeWithoutWaiting) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  std::atomic<int> ran{0};
  boost::asio::post(runtime.get_executor(), [&] { ++ran; });
  runtime.spawn(sleep(1h), [](TaskOutcome<void>) {});  // pending work does not keep run_ready waiting
  runtime.run_ready();
  EXPECT_EQ(ran, 1);
}

TEST(Runtime, AWaitEndsWithItsTaskAndLeavesTheWorkQueuedBehindItToTheNextRun) {
  // The waiting thread stops running handlers as soon as its task ends; what was queued behind the
  // task is not lost but runs the next time the runtime is run.
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  std::atomic<int> ran{0};
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(runtime.block_on(post_then_answer(&ran, call)), call);
    runtime.run_ready();
    EXPECT_EQ(ran, call);
  }
}

TEST(Runtime, AnExceptionFromACallbackOrHandlerIsLoggedAndTheRuntimeGoesOn) {
  // Nobody can receive such an exception (on a current-thread runtime the thread driving may be
  // another caller's), so it is reported to the log instead of vanishing or reaching a stranger.
  for (const RuntimeOptions& options : kModes) {
    test_support::CapturedLog log;
    Runtime runtime(options);
    runtime.spawn(answer_after(1ms, 1), [](TaskOutcome<int>) { throw std::runtime_error("callback bug"); });
    EXPECT_EQ(runtime.block_on(answer_after(20ms, 2)), 2);
    boost::asio::post(runtime.get_executor(), [] { throw std::runtime_error("handler bug"); });
    if (options.mode == RuntimeOptions::Mode::CurrentThread) runtime.run_ready();
    ASSERT_TRUE(LoopbackServer::eventually([&] { return log.events().size() == 2; }));
    EXPECT_EQ(runtime.block_on(answer_after(1ms, 3)), 3);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR a spawned task's callback raised an exception, which was dropped error=callback bug");
    EXPECT_NE(lines[1].find("raised an exception, which was dropped error=handler bug"), std::string::npos) << lines[1];
    for (const auto& event : log.events()) EXPECT_EQ(event.target, "vantor::runtime");
  }
}

// A thread keeps the coroutine frames and handlers it frees for its later tasks until it ends. A
// frame made or freed while it ends, after that cache is gone, comes from and goes back to the
// heap: AddressSanitizer would report a read of the freed cache's blocks, LeakSanitizer a frame
// put in the cache that was already freed.
TEST(Runtime, FramesMadeAndFreedAsTheirThreadEndsUseTheHeap) {
  Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
  std::thread([&runtime] {
    struct HeldToTheEnd {
      std::optional<Task<int>> task;
      ~HeldToTheEnd() { task.emplace(answer_after(1ms, 3)); }  // frees one frame, makes another
    };
    thread_local HeldToTheEnd held;  // made before the thread's cache, so destroyed after it
    held.task.emplace(answer_after(1ms, 1));
    EXPECT_EQ(runtime.block_on(answer_after(1ms, 2)), 2);
  }).join();
  EXPECT_EQ(runtime.block_on(answer_after(1ms, 4)), 4);
}

TEST(Runtime, ForkedChildCreatesItsOwnRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's AddressSanitizer does not hold its allocator's locks across fork, so a child
  // forked while another thread allocates can hang in its first allocation: not our code's fault.
  GTEST_SKIP() << "fork with running threads is not safe under this AddressSanitizer";
#endif
  LoopbackServer server([](test_support::Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = test_support::http_reply(200, "OK", "from parent");
    co_return co_await exchange.write(reply);
  });
  auto inherited = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 2});
  ASSERT_EQ(inherited->block_on(answer_after(1ms, 1)), 1);  // threads running at fork time

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a child that hangs must end, or it holds the test runner's output open forever
    int failures = 0;
    try {
      inherited->block_on(answer_after(1ms, 1));
      failures |= 1;
    } catch (const std::logic_error&) {
    }
    inherited.reset();  // lets go without joining threads that do not exist here
    {
      Runtime own(RuntimeOptions{.worker_threads = 1});
      auto client = http::HttpClient::create();
      auto reply = own.block_on((*client)->get(server.url("/child")));
      if (!reply || reply->body() != "from parent") failures |= 2;
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(inherited->block_on(answer_after(1ms, 2)), 2);  // the parent's runtime is untouched
}

}  // namespace
}  // namespace vantor
