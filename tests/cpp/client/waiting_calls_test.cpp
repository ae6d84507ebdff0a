// The order of waiting calls: the oldest first, the newest once the oldest
// has less time left than the server's answers take and the newest has
// enough, a further head only while the budget has room, and no call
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
  // A call handed back: `draws`, whether it was handed back after its
  // transparent resend (its next head draws on the budget).
  void hand_back(Clock::time_point taken, std::uint64_t sent, bool draws = true) {
    auto handed = call(taken, sent);
    handed->read_hand_backs = draws ? 2 : 1;
    waiting.add_handed_back({handed});
  }
  std::string index(const UnaryCall* call) const {
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (made[i].get() == call) return std::to_string(i);
    }
    return call ? "?" : "none";
  }
  // The calls in the order they go at `now`, the budget allowing `room`
  // further heads; `answers`: how long the server's answers take.
  std::string order(Clock::time_point now, int room, std::chrono::milliseconds answers = {}) {
    std::string out;
    RecentTimes times;
    if (answers > 0ms) times.add(answers, now);
    for (;;) {
      const WaitingCalls::Gate gate{room > 0, &times};
      UnaryCall* next = waiting.next(gate, now, [](UnaryCall&) {});
      if (!next) break;
      bool further = false;
      waiting.pop(further);
      room -= further;
      if (!out.empty()) out += ' ';
      out += index(next);
    }
    return out;
  }
};

TEST(WaitingCalls, OldestFirstUnlessTheOldestWouldBeLate) {
  const struct {
    const char* name;
    std::chrono::milliseconds now;      // after the first call was taken
    std::chrono::milliseconds answers;  // how long answers take lately
    int room;
    const char* order;
  } cases[] = {
      {"handed back first, by first send, then the queue", 50ms, 0ms, 9, "3 2 0 1"},
      // A queue that stands is no overload: the oldest still has the time.
      {"standing, the answers fit the oldest's time left", 1500ms, 400ms, 9, "3 2 0 1"},
      // The oldest (handed back, taken 10 ms early) has 490 ms left; only
      // the newest (540 ms) has the time, and after it the oldest goes.
      {"the answers take longer than the oldest has left", 1500ms, 520ms, 9, "1 3 2 0"},
      {"no room: calls handed back stay", 50ms, 0ms, 0, "0 1"},
      {"room for one: the oldest handed back", 50ms, 0ms, 1, "3 0 1"},
  };
  for (const auto& c : cases) {
    Calls calls;
    calls.add(kStart);                  // 0
    calls.add(kStart + 40ms);           // 1
    calls.hand_back(kStart - 20ms, 7);  // 2: taken earliest, first sent later
    calls.hand_back(kStart - 10ms, 5);  // 3
    EXPECT_EQ(calls.order(kStart + c.now, c.room, c.answers), c.order) << c.name;
  }
}

// A call at its transparent resend (or turned away unread) goes whatever
// the budget's room, in its first send's order among the calls handed back.
TEST(WaitingCalls, CallsAtTheirTransparentResendGoWhateverTheRoom) {
  const struct {
    int room;
    const char* order;
  } cases[] = {{0, "2 3 0"}, {9, "2 1 3 0"}};
  for (const auto& c : cases) {
    Calls calls;
    calls.add(kStart);                  // 0
    calls.hand_back(kStart, 6, true);   // 1
    calls.hand_back(kStart, 5, false);  // 2
    calls.hand_back(kStart, 7, false);  // 3
    EXPECT_EQ(calls.order(kStart + 50ms, c.room), c.order) << c.room;
  }
}

// Under overload the newest call goes first, handed back or not sent yet
// (the one taken last), while its time left covers the answers; where no
// call's does, the oldest still goes first.
TEST(WaitingCalls, UnderOverloadTheNewestGoesFirstWhileItsTimeCoversTheAnswers) {
  const struct {
    std::chrono::milliseconds last_taken;  // when call 3 was taken
    const char* order;
  } cases[] = {{600ms, "3 0 1 2"}, {60ms, "0 1 2 3"}};
  for (const auto& c : cases) {
    Calls calls;
    calls.hand_back(kStart, 1);         // 0
    calls.hand_back(kStart + 50ms, 2);  // 1
    calls.add(kStart + 10ms);           // 2
    calls.add(kStart + c.last_taken);   // 3
    EXPECT_EQ(calls.order(kStart + 1600ms, 9, 500ms), c.order) << c.last_taken.count();
  }
}

TEST(WaitingCalls, ACallPassedOverIsWeighedAgainAtEachTurn) {
  Calls calls;
  calls.hand_back(kStart, 1);
  calls.add(kStart);
  EXPECT_EQ(calls.index(calls.waiting.next({false, nullptr}, kStart + 1s, [](UnaryCall&) {})), "1");
  bool further = true;
  calls.waiting.pop(further);
  EXPECT_FALSE(further);
  // The budget has room again: the call handed back goes.
  EXPECT_EQ(calls.index(calls.waiting.next({true, nullptr}, kStart + 1s, [](UnaryCall&) {})), "0");
}

TEST(WaitingCalls, FinishedCallsAreDroppedAtEitherEnd) {
  Calls calls;
  for (std::uint64_t i = 0; i < 4; ++i) calls.hand_back(kStart, i + 1);
  calls.made[0]->finished = true;
  calls.made[3]->finished = true;
  EXPECT_EQ(calls.order(kStart + 1s, 9), "1 2");
  EXPECT_TRUE(calls.waiting.empty());
}

}  // namespace
}  // namespace revizer::client::testing
