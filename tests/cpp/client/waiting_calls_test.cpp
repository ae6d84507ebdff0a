// The order of waiting calls: the oldest first, the newest once a queue
// stands, calls handed back only while the budget has room, and no call
// passed over for good.
#include "revizer/client/channel/waiting_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cpp/client/http2_scripted_peer.h"

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;
using Clock = WaitingCalls::Clock;

const Clock::time_point kStart = Clock::time_point(1h);

struct Calls {
  WaitingCalls waiting;
  std::vector<std::shared_ptr<UnaryCall>> made;

  // A call taken at `at` (its deadline 2 s on), named by its index.
  std::shared_ptr<UnaryCall> call(Clock::time_point at, std::uint64_t sent = 0) {
    auto call = make_call();
    call->taken = at;
    call->deadline = at + 2s;
    call->send_order = sent;
    made.push_back(call);
    return call;
  }
  void add(Clock::time_point at) { waiting.add(call(at)); }
  void hand_back(Clock::time_point taken, std::uint64_t sent, bool further = true) {
    waiting.add_handed_back({call(taken, sent)}, further);
  }
  std::string index(const UnaryCall* call) const {
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (made[i].get() == call) return std::to_string(i);
    }
    return call ? "?" : "none";
  }
  // The calls in the order they go, taken at `now`, the budget allowing
  // `resends` calls handed back.
  std::string order(Clock::time_point now, int resends) {
    std::string out;
    while (UnaryCall* next = waiting.next(resends > 0, now, [](UnaryCall&) {})) {
      bool further = false;
      waiting.pop(further);
      resends -= further;
      if (!out.empty()) out += ' ';
      out += index(next);
    }
    return out;
  }
};

TEST(WaitingCalls, OldestFirstUntilAQueueStandsThenNewestFirst) {
  const struct {
    const char* name;
    std::chrono::milliseconds now;  // after the first call was taken
    int resends;
    const char* order;
  } cases[] = {
      {"fresh: handed back first, by first send, then the queue", 50ms, 9, "3 2 0 1"},
      {"handed back calls stand: the newest of them first, by first send", 150ms, 9, "2 3 0 1"},
      {"no budget: handed back calls stay", 50ms, 0, "0 1"},
      {"one resend allowed: the oldest of them", 50ms, 1, "3 0 1"},
  };
  for (const auto& c : cases) {
    Calls calls;
    calls.add(kStart);                               // 0
    calls.add(kStart + 40ms);                        // 1
    calls.hand_back(kStart - 20ms, 7);  // 2: taken earliest, first sent later
    calls.hand_back(kStart - 10ms, 5);  // 3
    EXPECT_EQ(calls.order(kStart + c.now, c.resends), c.order) << c.name;
  }
}

// A call turned away unread goes again as if never sent: its head is a
// first one, which the budget does not hold back, in its first send's
// order among the calls handed back.
TEST(WaitingCalls, CallsTurnedAwayUnreadGoWithoutTheBudget) {
  for (const int resends : {0, 9}) {
    Calls calls;
    calls.add(kStart);                                    // 0
    calls.hand_back(kStart, 6, true);   // 1
    calls.hand_back(kStart, 5, false);  // 2: unread
    calls.hand_back(kStart, 7, false);  // 3: unread
    EXPECT_EQ(calls.order(kStart + 50ms, resends), resends ? "2 1 3 0" : "2 3 0") << resends;
  }
}

// While calls handed back stand, the newest of them goes first, but never
// ahead of a call not sent yet that was taken before it.
TEST(WaitingCalls, NoCallNotSentYetIsOvertakenByALaterOne) {
  Calls calls;
  calls.hand_back(kStart, 1);         // 0
  calls.hand_back(kStart + 50ms, 2);  // 1
  calls.add(kStart + 10ms);           // 2
  calls.add(kStart + 60ms);           // 3
  EXPECT_EQ(calls.order(kStart + 200ms, 9), "2 1 0 3");
}

TEST(WaitingCalls, ACallPassedOverIsWeighedAgainAtEachTurn) {
  Calls calls;
  calls.hand_back(kStart, 1);
  calls.add(kStart);
  EXPECT_EQ(calls.index(calls.waiting.next(false, kStart + 1s, [](UnaryCall&) {})), "1");
  bool further = true;
  calls.waiting.pop(further);
  EXPECT_FALSE(further);
  // The budget has room again: the call handed back goes, queue standing
  // or not.
  EXPECT_EQ(calls.index(calls.waiting.next(true, kStart + 1s, [](UnaryCall&) {})), "0");
}

TEST(WaitingCalls, FinishedCallsAreDroppedAtEitherEnd) {
  Calls calls;
  for (std::uint64_t i = 0; i < 4; ++i) calls.hand_back(kStart, i + 1);
  calls.made[0]->finished = true;
  calls.made[3]->finished = true;
  EXPECT_EQ(calls.order(kStart + 1s, 9), "2 1");
  EXPECT_TRUE(calls.waiting.empty());
}

}  // namespace
}  // namespace revizer::client::testing
