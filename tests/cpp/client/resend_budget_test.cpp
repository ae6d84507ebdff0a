// The resend budget, with the clock passed in: room from the reserve and
// the answers, heads and answers leaving the window, and the bound it keeps
// over every window whatever the answers and heads.
#include "revizer/client/channel/resend_budget.h"

#include <gtest/gtest.h>

#include <deque>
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

// `answers` answers at `at`.
void answered(ResendBudget& budget, int answers, Clock::time_point at) {
  for (int i = 0; i < answers; ++i) budget.paid(at);
}

TEST(ResendBudget, RoomIsTheReserveAndTheAnswersLessTheHeadsOverTheWindow) {
  const struct {
    const char* name;
    int answers_before;  // at the start
    std::chrono::milliseconds later;
    int heads;  // allowed at `later`, having taken all allowed at the start
  } cases[] = {
      {"the reserve, then nothing within the window", 0, 9'800ms, 0},
      {"answers pay for twice as many heads", 10, 9'800ms, 0},
      {"once the window has passed, the reserve again", 0, 10'000ms, ResendBudget::kReserve},
      {"and the answers have left it with the heads", 10, 10'000ms, ResendBudget::kReserve},
  };
  for (const auto& c : cases) {
    ResendBudget budget;
    answered(budget, c.answers_before, kStart);
    EXPECT_EQ(heads_allowed(budget, kStart), ResendBudget::kReserve + ResendBudget::kPerCall * c.answers_before) << c.name;
    EXPECT_EQ(heads_allowed(budget, kStart + c.later), c.heads) << c.name;
  }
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
  // Later answers leave later: the heads of the start still free room then.
  answered(budget, 3, kStart + 2s);
  EXPECT_EQ(heads_allowed(budget, kStart + 2s), 3 * ResendBudget::kPerCall);
  EXPECT_EQ(budget.next_room(kStart + 3s), kStart + 10s);
  EXPECT_EQ(heads_allowed(budget, kStart + 10s), ResendBudget::kReserve);
  // Heads whose room came from answers: both leave together, and room
  // comes back only when the later heads leave.
  EXPECT_EQ(budget.next_room(kStart + 10s), kStart + 20s);
}

// Answers and heads at random times: at every head the budget allows, the
// heads of the last 9.9 s are within the reserve and twice the answers of
// the last 10 s, whatever their pattern; and a head turned away unread that
// gives its place back is not counted.
TEST(ResendBudget, EveryWindowIsBoundedWhateverTheAnswers) {
  std::mt19937 random(20261214);
  for (int run = 0; run < 20; ++run) {
    ResendBudget budget;
    std::deque<Clock::time_point> answers;
    std::deque<Clock::time_point> heads;
    Clock::time_point now = kStart;
    for (int step = 0; step < 5000; ++step) {
      now += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random));
      const int what = std::uniform_int_distribution<int>(0, 9)(random);
      if (what < 2) {
        budget.paid(now);
        answers.push_back(now);
      } else if (what == 2 && !heads.empty() && heads.back() > now - 9s) {
        budget.give_back(heads.back(), now);
        heads.pop_back();
      } else if (budget.allows(now)) {
        budget.withdraw(now);
        heads.push_back(now);
        const auto heads_in = std::count_if(heads.begin(), heads.end(), [&](auto t) { return t > now - 9'900ms; });
        const auto answers_in = std::count_if(answers.begin(), answers.end(), [&](auto t) { return t > now - 10s; });
        ASSERT_LE(heads_in, ResendBudget::kReserve + ResendBudget::kPerCall * answers_in) << run << " " << step;
      }
    }
  }
}

}  // namespace
}  // namespace revizer::client::testing
