// The resend budget, with the clock passed in: room from the reserve and
// the calls kept, heads and deposits leaving the window, and the bound it
// keeps over every window whatever the deposits and heads; and the one
// head at a time that goes beyond its room.
#include "revizer/client/channel/resend_budget.h"
#include "revizer/client/channel/head_beyond_room.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>

namespace revizer::client::testing {
namespace {

using namespace std::chrono_literals;
using Clock = ResendBudget::Clock;

const Clock::time_point kStart = Clock::time_point(1h);

// Heads taken at once until the budget refuses one.
int heads_allowed(ResendBudget& budget, Clock::time_point now) {
  int heads = 0;
  while (budget.allows(now) && heads < 100000) {
    budget.withdraw(now);
    ++heads;
  }
  return heads;
}

TEST(ResendBudget, RoomIsTheReserveAndTheCallsKeptLessTheHeadsOverTheWindow) {
  const struct {
    const char* name;
    std::int64_t kept_before;  // deposited at the start
    std::chrono::milliseconds later;
    int heads;  // allowed at `later`, having taken all allowed at the start
  } cases[] = {
      {"the reserve, then nothing within the window", 0, 9'800ms, 0},
      {"kept calls pay for twice as many heads", 10, 9'800ms, 0},
      {"once the window has passed, the reserve again", 0, 10'000ms, ResendBudget::kReserve},
      {"and the kept calls have left it with the heads", 10, 10'000ms, ResendBudget::kReserve},
  };
  for (const auto& c : cases) {
    ResendBudget budget;
    budget.deposit(c.kept_before, kStart);
    EXPECT_EQ(heads_allowed(budget, kStart), ResendBudget::kReserve + ResendBudget::kPerKept * c.kept_before) << c.name;
    EXPECT_EQ(heads_allowed(budget, kStart + c.later), c.heads) << c.name;
  }
}

TEST(ResendBudget, CallsDisownedAfterTheyCountedAsKeptTakeTheirRoomBack) {
  ResendBudget budget;
  budget.deposit(5, kStart);
  budget.deposit(-5, kStart + 1s);
  EXPECT_EQ(heads_allowed(budget, kStart + 2s), ResendBudget::kReserve);
}

// While nothing could pay in, one head goes beyond the room; the next only
// once that one has paid in (its call was seen kept) or left the window,
// however many turns of the pump ask meanwhile.
TEST(ResendBudget, OneHeadBeyondTheRoomUntilItPaysIn) {
  ResendBudget budget;
  ASSERT_EQ(heads_allowed(budget, kStart), ResendBudget::kReserve);
  ASSERT_TRUE(budget.allows_one_beyond(kStart));
  budget.withdraw(kStart);
  EXPECT_FALSE(budget.allows_one_beyond(kStart));
  EXPECT_FALSE(budget.allows_one_beyond(kStart + 9'800ms));
  // Its call was seen kept: it paid for itself and one more.
  budget.deposit(1, kStart + 1s);
  EXPECT_TRUE(budget.allows(kStart + 1s));
  budget.withdraw(kStart + 1s);
  EXPECT_TRUE(budget.allows_one_beyond(kStart + 1s));
  // Or, unpaid, it leaves the window with the reserve's heads.
  ResendBudget unpaid;
  heads_allowed(unpaid, kStart);
  unpaid.withdraw(kStart);
  EXPECT_TRUE(unpaid.allows_one_beyond(kStart + 10s));
}

// A head turned away unread gives its place back in the slot it drew from;
// one whose slot has left the window gives nothing (its place came back then).
TEST(ResendBudget, AHeadTurnedAwayUnreadGivesItsPlaceBack) {
  ResendBudget budget;
  ASSERT_EQ(heads_allowed(budget, kStart), ResendBudget::kReserve);
  budget.give_back(kStart, kStart + 1s);
  EXPECT_EQ(heads_allowed(budget, kStart + 1s), 1);
  // The head given back no longer leaves the window with its slot: the
  // room then is the reserve less the head drawn at 1 s.
  EXPECT_EQ(heads_allowed(budget, kStart + 10s), ResendBudget::kReserve - 1);
  budget.give_back(kStart, kStart + 11s);
  budget.give_back(kStart + 1s, kStart + 11s);
  EXPECT_EQ(heads_allowed(budget, kStart + 11s), 1);
}

TEST(ResendBudget, NextRoomIsWhenTheOldestHeadsLeaveTheWindow) {
  ResendBudget budget;
  ASSERT_EQ(heads_allowed(budget, kStart), ResendBudget::kReserve);
  EXPECT_EQ(budget.next_room(kStart + 1s), kStart + 10s);
  // Later deposits leave later: the heads of the start still free room then.
  budget.deposit(3, kStart + 2s);
  EXPECT_EQ(heads_allowed(budget, kStart + 2s), 3 * ResendBudget::kPerKept);
  EXPECT_EQ(budget.next_room(kStart + 3s), kStart + 10s);
  EXPECT_EQ(heads_allowed(budget, kStart + 10s), ResendBudget::kReserve);
  // Heads whose room came from deposits: both leave together, and room
  // comes back only when the later heads leave.
  EXPECT_EQ(budget.next_room(kStart + 10s), kStart + 20s);
}

// Deposits, disownings and heads at random times: at every head the budget
// allows, the heads of the last 9.9 s are within the reserve and twice the
// calls counted as kept in the last 10 s, whatever the pattern of deposits.
TEST(ResendBudget, EveryWindowIsBoundedWhateverTheDeposits) {
  std::mt19937 random(20261213);
  for (int run = 0; run < 20; ++run) {
    ResendBudget budget;
    std::deque<std::pair<Clock::time_point, std::int64_t>> deposits;  // kept, net
    std::deque<Clock::time_point> heads;
    Clock::time_point now = kStart;
    for (int step = 0; step < 5000; ++step) {
      now += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random));
      const int what = std::uniform_int_distribution<int>(0, 9)(random);
      if (what < 3) {
        const std::int64_t kept = what == 0 ? -1 : std::uniform_int_distribution<int>(1, 3)(random);
        budget.deposit(kept, now);
        deposits.emplace_back(now, kept);
      } else if (budget.allows(now)) {
        budget.withdraw(now);
        heads.push_back(now);
        const auto window_start = now - 9'900ms;
        const auto heads_in = std::count_if(heads.begin(), heads.end(), [&](auto t) { return t > window_start; });
        // Calls counted as kept over the window, disowned ones included:
        // a disowning only tightens it.
        std::int64_t kept_in = 0;
        for (const auto& [t, kept] : deposits) kept_in += t > now - 10s && kept > 0 ? kept : 0;
        ASSERT_LE(heads_in, ResendBudget::kReserve + ResendBudget::kPerKept * kept_in) << run << " " << step;
      }
    }
  }
}

}  // namespace
}  // namespace revizer::client::testing

namespace revizer::client::testing {
namespace {

std::shared_ptr<UnaryCall> a_call() {
  return std::make_shared<UnaryCall>(UnaryCallRequest{"/p", {}, std::string(5, '\0'), std::chrono::milliseconds(1)});
}

// The next head beyond the room waits for the last: until its call is
// seen kept, or its head leaves the window, or it went back unread; a call
// handed back since its head went was not kept there, and waits for the
// window whatever became of it later.
TEST(HeadBeyondRoom, TheNextWaitsUntilTheLastEndedOnItsStreamOrLeftTheWindow) {
  HeadBeyondRoom beyond;
  EXPECT_TRUE(beyond.done(kStart));

  auto answered = a_call();
  beyond.went(answered, kStart);
  EXPECT_FALSE(beyond.done(kStart + 1s));
  EXPECT_EQ(beyond.leaves_window_at(), kStart + 10s);
  answered->answered = true;
  EXPECT_TRUE(beyond.done(kStart + 1s));

  auto timed_out = a_call();
  beyond.went(timed_out, kStart + 1s);
  timed_out->finished = true;
  EXPECT_TRUE(beyond.done(kStart + 1s));

  // Refused: not kept there, whatever a probe said before.
  auto handed_back = a_call();
  beyond.went(handed_back, kStart + 1s);
  ++handed_back->hand_backs;
  handed_back->answered = true;  // later, on another connection
  EXPECT_FALSE(beyond.done(kStart + 10s));
  EXPECT_TRUE(beyond.done(kStart + 11s));
  EXPECT_FALSE(beyond.leaves_window_at());

  // Disowned by a GOAWAY: its stream ended with the connection.
  auto disowned = a_call();
  beyond.went(disowned, kStart + 11s);
  ++disowned->hand_backs;
  beyond.disowned(*a_call());
  EXPECT_FALSE(beyond.done(kStart + 11s));
  beyond.disowned(*disowned);
  EXPECT_TRUE(beyond.done(kStart + 11s));

  auto unread = a_call();
  beyond.went(unread, kStart + 11s);
  beyond.unread(*a_call());
  EXPECT_FALSE(beyond.done(kStart + 11s));
  beyond.unread(*unread);
  EXPECT_TRUE(beyond.done(kStart + 11s));
}

}  // namespace
}  // namespace revizer::client::testing
