#pragma once

// When the channel may start a connection attempt: the budget of
// connections that cost and the backoff steps once it is spent, fed by the
// answers and by what each connection cost (docs/reconnects.md#cost,
// #connection-budget, #backoff-steps).

#include <chrono>
#include <cstdint>
#include <optional>

#include "revizer/client/channel/connect_backoff.h"

namespace revizer::client {

struct ConnectionLedger;

class ReconnectPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // Large enough that a rolling restart behind a balancer, where two
  // connections that go away unanswered come between two that answer,
  // never runs it dry; small enough that a server that answers nothing
  // sees three connections, then one per step (at most 7 in 10 s).
  static constexpr int kUnansweredBudget = 3;

  explicit ReconnectPacing(ConnectBackoff backoff) : backoff_(std::move(backoff)) {}

  // Whether a connection costs (docs/reconnects.md#cost): not (yet), now,
  // or maybe later (let go with calls open that the server kept: it may
  // still fail one, or answer).
  enum class Outlook : std::uint8_t { Clear, CostsNow, MayCost };
  static Outlook outlook(const ConnectionLedger& ledger);

  // The server answered a call: it works.
  void answered();
  // A connection attempted at `attempted_at` costs now, unless the latest
  // cost came after an answer and after its attempt: it ended in the same
  // event and takes nothing more.
  void connection_cost(Clock::time_point now, Clock::time_point attempted_at);
  // An attempt failed to connect (TCP, proxy, TLS or HTTP/2 handshake).
  void attempt_failed(Clock::time_point now);

  // `pending`: connections let go, answered nothing, whose kept calls are
  // still open (they may yet cost). They hold nothing back while budget is
  // left (a server draining slowly keeps its calls for seconds); once it is
  // spent, the step's attempt waits for them, so that one per step goes.
  bool may_attempt(Clock::time_point now, int pending) const {
    return budget_ > 0 || (pending == 0 && now >= step_ends_);
  }
  // When the backoff step under way ends (with the budget spent).
  Clock::time_point step_ends() const { return step_ends_; }
  int budget() const { return budget_; }
  // Whether the server has answered since the last connection cost or
  // attempt failed: more than one connection may be made at a time.
  bool answered_since_cost() const { return answered_since_cost_; }

 private:
  void begin_step(Clock::time_point now) { step_ends_ = now + backoff_.next(); }

  ConnectBackoff backoff_;
  int budget_ = kUnansweredBudget;
  bool answered_since_cost_ = false;
  Clock::time_point step_ends_{};
  // The latest cost, if the server had answered since the one before.
  std::optional<Clock::time_point> answering_event_at_;
};

}  // namespace revizer::client
