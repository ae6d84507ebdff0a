#pragma once

// When the channel may start a connection attempt: the budget of
// connections that cost and the backoff steps once it is spent
// (docs/reconnects.md#connection-budget, #backoff-steps), fed with the evidence the
// connections give of the server as it arrives (#answers, #cost).

#include <chrono>
#include <optional>

#include "revizer/client/channel/connect_backoff.h"

namespace revizer::client {

class ReconnectPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // Large enough that a rolling restart behind a balancer, where two
  // connections that go away unanswered come between two that answer,
  // never runs it dry; small enough that a server that answers nothing
  // sees three connections, then one per step (at most 7 in 10 s).
  static constexpr int kUnansweredBudget = 3;

  explicit ReconnectPacing(ConnectBackoff backoff) : backoff_(std::move(backoff)) {}

  // The server answered a call: it works.
  void answered();
  // A connection cost (docs/reconnects.md#cost). It was opened at
  // `opened_at`, after an answer (`opened_while_answered`) or not.
  void connection_cost(Clock::time_point now, Clock::time_point opened_at = {}, bool opened_while_answered = false);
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
  // attempt failed: it works, and more than one connection may be made at
  // a time.
  bool answered_lately() const { return answered_lately_; }

 private:
  void begin_step(Clock::time_point now) { step_ends_ = now + backoff_.next(); }

  ConnectBackoff backoff_;
  int budget_ = kUnansweredBudget;
  bool answered_lately_ = false;
  Clock::time_point step_ends_{};
  std::optional<Clock::time_point> last_cost_at_;
};

}  // namespace revizer::client
