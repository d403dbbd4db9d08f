// The receive room of a streamed reply: what arrives becomes the waiting reader's piece or waits
// unread, and receiving pauses and resumes where the room's sizes say, for the rooms the engine
// uses and for a write larger than a piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/curl_engine.hpp"
#include "http/receive_room.hpp"

namespace vantor::http::detail {
namespace {

// One event of a stream's life: bytes arrive (while its reader waits or not), the engine hands
// over the waiting reader's piece at the end of its stretch of work, or the reader asks.
struct Step {
  enum Kind { Arrive, ArriveWaiting, Deliver, Ask } kind;
  std::size_t bytes = 0;
};

// What the room decided at each step, as text: "+N" with "hand" (a piece for the waiting reader
// was started) and "pause"; "deliver N"; for an ask "piece N", "resume" or "wait".
std::vector<std::string> run(const StreamRoom& sizes, const std::vector<Step>& steps) {
  ReceiveRoom room;
  room.set_room(sizes);
  std::vector<std::string> log;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Arrive:
      case Step::ArriveWaiting: {
        const ReceiveRoom::Arrival arrival = room.arrive(std::string(step.bytes, 'x'), step.kind == Step::ArriveWaiting);
        log.push_back("+" + std::to_string(step.bytes) + (arrival.new_handover ? " hand" : "") +
                      (arrival.pause ? " pause" : ""));
        if (arrival.pause) room.set_paused(true);
        break;
      }
      case Step::Deliver:
        log.push_back("deliver " + (room.has_handover() ? std::to_string(room.take_handover().size()) : "none"));
        break;
      case Step::Ask:
        if (auto piece = room.take_unread())
          log.push_back("piece " + std::to_string(piece->size()));
        else
          log.push_back(room.resume_on_ask() ? "resume" : "wait");
        break;
    }
  }
  return log;
}

TEST(ReceiveRoom, ArrivalsBecomePiecesAndPauseAndResumeWhereItsSizesSay) {
  const StreamRoom& many = kStreamRoomOfManyReaders;    // 1 byte, 4 KB pieces, 4 KB reads
  const StreamRoom& blocking = kStreamRoomOfBlockingReaders;      // 64 KB, 64 KB pieces, 16 KB reads
  struct Case {
    const char* name;
    const StreamRoom& room;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"many: a waiting reader's read pauses, its next ask resumes", many,
       {{Step::ArriveWaiting, 4096}, {Step::Deliver}, {Step::Ask}},
       {"+4096 hand pause", "deliver 4096", "resume"}},
      {"many: a byte nobody waits for pauses; it is handed at the ask, the next ask resumes", many,
       {{Step::Arrive, 100}, {Step::Ask}, {Step::Ask}},
       {"+100 pause", "piece 100", "resume"}},
      {"blocking: reads join the waiting reader's piece until it is full", blocking,
       {{Step::ArriveWaiting, 16384}, {Step::ArriveWaiting, 16384}, {Step::ArriveWaiting, 16384},
        {Step::ArriveWaiting, 16384}, {Step::Deliver}, {Step::Ask}},
       {"+16384 hand", "+16384", "+16384", "+16384 pause", "deliver 65536", "resume"}},
      {"blocking: unread bytes join up to a piece and pause at the limit, then go out oldest first", blocking,
       {{Step::Arrive, 40000}, {Step::Arrive, 20000}, {Step::Arrive, 10000}, {Step::Ask}, {Step::Ask}, {Step::Ask}},
       {"+40000", "+20000", "+10000 pause", "piece 60000", "piece 10000", "resume"}},
      {"blocking: what does not fit the waiting reader's piece waits unread, unpaused below the limit", blocking,
       {{Step::ArriveWaiting, 40000}, {Step::ArriveWaiting, 30000}, {Step::Deliver}, {Step::Ask}, {Step::Ask}},
       {"+40000 hand", "+30000", "deliver 40000", "piece 30000", "wait"}},
      {"a write larger than a piece stays whole", blocking,
       {{Step::ArriveWaiting, 100000}, {Step::Deliver}, {Step::Arrive, 100000}, {Step::Ask}},
       {"+100000 hand pause", "deliver 100000", "+100000 pause", "piece 100000"}},
      {"nothing held: an ask neither takes a piece nor resumes", blocking, {{Step::Deliver}, {Step::Ask}},
       {"deliver none", "wait"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.room, c.steps), c.expected);
  }
}

}  // namespace
}  // namespace vantor::http::detail
