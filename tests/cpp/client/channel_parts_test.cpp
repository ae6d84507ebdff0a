// The pieces of a channel's connection policy: the backoff, the pacing of
// attempts by what the connections cost and the answers, the bound of each attempt (and
// the test hooks of both), and the dealing of connections to the runtime's
// workers.
#include <gtest/gtest.h>

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <set>

#include "revizer/client/channel/connect_attempt.h"
#include "revizer/client/channel/connect_backoff.h"
#include "revizer/client/channel/reconnect_pacing.h"
#include "revizer/client/runtime/runtime.h"
#include "tests/cpp/common/scoped_env.h"

namespace revizer::client {
namespace {

using namespace std::chrono_literals;

TEST(ConnectBackoff, GrowsByHalfAgainAndMoreUpToTheCapWithJitter) {
  ConnectBackoff backoff;
  double nominal = 1000;
  std::set<std::int64_t> first_waits;
  for (int round = 0; round < 2; ++round) {
    nominal = 1000;
    for (int failure = 0; failure < 20; ++failure) {
      const auto wait = backoff.next().count();
      if (failure == 0) first_waits.insert(wait);
      EXPECT_GE(wait, static_cast<std::int64_t>(nominal * 0.8) - 1) << "failure " << failure;
      EXPECT_LE(wait, static_cast<std::int64_t>(nominal * 1.2) + 1) << "failure " << failure;
      nominal = std::min(nominal * 1.6, 120'000.0);
    }
    backoff.reset();  // a successful connection starts over
  }
  // Jitter: a few fresh sequences do not all start alike.
  for (int i = 0; i < 8; ++i) first_waits.insert(ConnectBackoff().next().count());
  EXPECT_GT(first_waits.size(), 1u);
}

// What `read()` gives with the test hook `variable` set to `value`
// (nullptr: unset).
template <class Read>
auto read_with(const char* variable, const char* value, Read read) {
  revizer::testing::ScopedEnv env;
  if (value) {
    env.set(variable, value);
  } else {
    env.unset(variable);
  }
  return read();
}

using Clock = ReconnectPacing::Clock;

// Whether an attempt may start at each of `offsets` after `from`.
std::vector<bool> may_attempt_at(const ReconnectPacing& pacing, Clock::time_point from,
                                 std::initializer_list<std::chrono::milliseconds> offsets) {
  std::vector<bool> may;
  for (auto offset : offsets) may.push_back(pacing.may_attempt(from + offset, 0));
  return may;
}

// A connection made at `now` that costs at once.
void costs(ReconnectPacing& pacing, Clock::time_point now) { pacing.connection_cost(now, now); }

TEST(ReconnectPacing, ThreeConnectionsThatCostThenOnePerGrowingStep) {
  ReconnectPacing pacing{ConnectBackoff()};
  const auto t0 = Clock::now();
  for (int cost = 0; cost < ReconnectPacing::kUnansweredBudget - 1; ++cost) {
    costs(pacing, t0);
    EXPECT_TRUE(pacing.may_attempt(t0, 0)) << "after " << cost + 1 << " costs";
  }
  costs(pacing, t0);  // the budget is spent: a 1 s step (±20 %) begins
  EXPECT_EQ(may_attempt_at(pacing, t0, {0ms, 799ms, 1201ms}), (std::vector<bool>{false, false, true}));
  // The attempt after it costs too: the next step is 1.6 s (±20 %).
  const auto t1 = t0 + 1201ms;
  costs(pacing, t1);
  EXPECT_EQ(may_attempt_at(pacing, t1, {0ms, 1279ms, 1921ms}), (std::vector<bool>{false, false, true}));
}

TEST(ReconnectPacing, AnAnswerRefillsTheBudgetAndStartsTheStepsOver) {
  ReconnectPacing pacing{ConnectBackoff()};
  const auto t0 = Clock::now();
  for (int cost = 0; cost < ReconnectPacing::kUnansweredBudget; ++cost) costs(pacing, t0);
  for (int cost = 0; cost < 2; ++cost) costs(pacing, t0);  // steps of 1, 1.6, 2.56 s
  EXPECT_FALSE(pacing.may_attempt(t0 + 1500ms, 0));
  pacing.answered();  // on whichever connection: attempts may start at once again
  EXPECT_TRUE(pacing.may_attempt(t0, 0));
  EXPECT_EQ(pacing.budget(), ReconnectPacing::kUnansweredBudget);
  for (int cost = 0; cost < ReconnectPacing::kUnansweredBudget; ++cost) costs(pacing, t0);
  EXPECT_EQ(may_attempt_at(pacing, t0, {799ms, 1201ms}), (std::vector<bool>{false, true})) << "the first step again";
}

// Connections let go while calls they kept are open may still cost: they
// hold nothing back while budget is left (a server draining slowly keeps
// its calls for seconds), and once it is spent the step's attempt waits for
// them, so that one goes per step.
TEST(ReconnectPacing, ConnectionsThatMayStillCostHoldBackOnlyASpentBudget) {
  ReconnectPacing pacing{ConnectBackoff()};
  const auto t0 = Clock::now();
  EXPECT_TRUE(pacing.may_attempt(t0, 5));
  for (int cost = 0; cost < ReconnectPacing::kUnansweredBudget; ++cost) costs(pacing, t0);
  EXPECT_TRUE(pacing.may_attempt(t0 + 1201ms, 0)) << "the step's attempt";
  EXPECT_FALSE(pacing.may_attempt(t0 + 1201ms, 1)) << "that attempt's connection may still cost";
}

// A reload ends together every connection the server holds then: while it
// answers, those attempted before the latest cost (their handshake, or the
// loss of the calls they kept, may be seen only after it) cost nothing
// more; one attempted after it (made to replace it) costs on its own, as
// does every connection of a server that answered nothing since the cost
// before (it sees three, then one per step).
TEST(ReconnectPacing, ConnectionsAttemptedBeforeACostWhileAnsweringEndedWithIt) {
  const auto t0 = Clock::now();
  const struct {
    const char* name;
    bool answered;                // the server answered before the first cost
    Clock::time_point attempted;  // of the second and third; the first attempted at t0, cost at 60 ms
    int budget_left;
  } cases[] = {
      {"attempted with the first", true, t0, ReconnectPacing::kUnansweredBudget - 1},
      // The first stopped taking calls at 20 ms holding calls, and lost
      // them at 60 ms: the second was made meanwhile, and the server held
      // it when it ended both.
      {"attempted before the first cost", true, t0 + 30ms, ReconnectPacing::kUnansweredBudget - 1},
      {"no answer before", false, t0 + 30ms, 0},
      // The second replaced the first and costs; no answer came since, so
      // the third costs on its own too.
      {"attempted after the first cost", true, t0 + 70ms, 0},
      {"attempted after the first cost, no answer", false, t0 + 70ms, 0},
  };
  for (const auto& c : cases) {
    ReconnectPacing pacing{ConnectBackoff()};
    if (c.answered) pacing.answered();
    pacing.connection_cost(t0 + 60ms, t0);
    for (int other = 0; other < 2; ++other) pacing.connection_cost(t0 + 80ms, c.attempted);
    EXPECT_EQ(pacing.budget(), c.budget_left) << c.name;
  }
}

TEST(ReconnectPacing, AFailedAttemptSpendsTheWholeBudget) {
  ReconnectPacing pacing{ConnectBackoff()};
  const auto t0 = Clock::now();
  pacing.attempt_failed(t0);
  EXPECT_EQ(pacing.budget(), 0);
  EXPECT_EQ(may_attempt_at(pacing, t0, {0ms, 799ms, 1201ms}), (std::vector<bool>{false, false, true}));
}

// A server that answers nothing and ends every connection at once, each
// cost landing the moment its attempt may start: whatever the jitter, it
// sees at most 6 connections in 5 s and 7 in 10 s.
TEST(ReconnectPacing, AServerThatAnswersNothingSeesFewConnections) {
  for (int run = 0; run < 200; ++run) {
    ReconnectPacing pacing{ConnectBackoff()};
    const auto t0 = Clock::now();
    int in_5s = 0, in_10s = 0;
    for (auto now = t0; now < t0 + 10s; now += 1ms) {
      if (!pacing.may_attempt(now, 0)) continue;
      in_5s += now < t0 + 5s;
      ++in_10s;
      costs(pacing, now);
    }
    ASSERT_LE(in_5s, 6) << "run " << run;
    ASSERT_LE(in_10s, 7) << "run " << run;
  }
}

TEST(ReconnectPacing, TheTestHookShortensTheFirstStep) {
  const struct {
    const char* value;  // nullptr: unset
    std::chrono::milliseconds base;
  } cases[] = {{nullptr, 1000ms}, {"50", 50ms}, {"0", 1000ms}, {"x", 1000ms}, {"99999999", 1000ms}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_with("_TAVIMOR_TEST_BACKOFF_BASE_MS", c.value, backoff_base), c.base) << (c.value ? c.value : "unset");
  }
  ConnectBackoff shortened(50ms);
  const auto wait = shortened.next();
  EXPECT_GE(wait, 40ms);
  EXPECT_LE(wait, 60ms);
}

TEST(ConnectAttempt, BoundIsTwentySecondsUnlessTheTestHookShortensIt) {
  const struct {
    const char* value;  // nullptr: unset
    std::chrono::milliseconds bound;
  } cases[] = {
      {nullptr, 20'000ms}, {"300", 300ms}, {"1", 1ms}, {"0", 20'000ms}, {"-5", 20'000ms}, {"", 20'000ms}, {"2s", 20'000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_with("_TAVIMOR_TEST_CONNECT_TIMEOUT_MS", c.value, connect_attempt_bound), c.bound)
        << (c.value ? c.value : "unset");
  }
  EXPECT_EQ(attempt_timed_out_text(20'000ms), "connection attempt timed out after 20 s");
  EXPECT_EQ(attempt_timed_out_text(1500ms), "connection attempt timed out after 1500 ms");
}

TEST(Runtime, ConnectionsAreDealtToEachWorkerInTurn) {
  Runtime& runtime = Runtime::shared();
  std::set<asio::execution_context*> dealt;
  for (std::size_t i = 0; i < runtime.worker_count(); ++i) {
    dealt.insert(&asio::query(runtime.next_executor(), asio::execution::context));
  }
  EXPECT_EQ(dealt.size(), runtime.worker_count());
}

}  // namespace
}  // namespace revizer::client
