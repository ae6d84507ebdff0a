#include "revizer/client/channel/reconnect_pacing.h"

namespace revizer::client {

void ReconnectPacing::answered() {
  budget_ = kUnansweredBudget;
  answered_lately_ = true;
  backoff_.reset();
  step_ends_ = {};
}

void ReconnectPacing::connection_cost(Clock::time_point now, Clock::time_point opened_at, bool opened_while_answered) {
  // Made beside the one that cost last, while the server answered, and
  // ended with it (docs/reconnects.md#connection-budget).
  if (opened_while_answered && last_cost_at_ && opened_at <= *last_cost_at_) return;
  last_cost_at_ = now;
  answered_lately_ = false;
  if (budget_ > 0) --budget_;
  if (budget_ == 0) begin_step(now);
}

void ReconnectPacing::attempt_failed(Clock::time_point now) {
  answered_lately_ = false;
  budget_ = 0;
  begin_step(now);
}

}  // namespace revizer::client
