#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "util/ring_queue.hpp"

namespace {

std::vector<std::string> contents(const vantor::RingQueue<std::string>& queue) {
  return {queue.begin(), queue.end()};
}

// The queue against a deque through runs of pushes and pops that wrap around the storage and make
// it grow while the oldest value sits in the middle of it.
TEST(UtilRingQueue, KeepsOrderAcrossWrapsAndGrowth) {
  struct Step {
    int pushes;
    int pops;
  };
  const Step steps[] = {{3, 2}, {5, 0}, {1, 4}, {6, 3}, {0, 2}, {9, 9}, {2, 0}, {4, 5}, {0, 1}};
  vantor::RingQueue<std::string> queue;
  std::deque<std::string> model;
  int next = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.pushes; ++i, ++next) {
      // Longer than the short-string buffer, so a lost or doubled move shows.
      std::string value = "value number " + std::to_string(next) + " of the sequence";
      model.push_back(value);
      queue.push_back(std::move(value));
    }
    for (int i = 0; i < step.pops; ++i) {
      ASSERT_EQ(queue.front(), model.front());
      model.pop_front();
      queue.pop_front();
    }
    ASSERT_EQ(queue.size(), model.size());
    ASSERT_EQ(contents(queue), std::vector<std::string>(model.begin(), model.end()));
    if (!model.empty()) {
      EXPECT_EQ(queue.back(), model.back());
      EXPECT_EQ(queue[model.size() / 2], model[model.size() / 2]);
    }
  }
  queue.clear();
  EXPECT_TRUE(queue.empty());
  queue.emplace_back("after clear");
  EXPECT_EQ(contents(queue), std::vector<std::string>{"after clear"});
}

}  // namespace
