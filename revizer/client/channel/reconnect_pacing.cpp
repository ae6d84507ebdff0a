#include "revizer/client/channel/reconnect_pacing.h"

namespace revizer::client {

void ReconnectPacing::answered() {
  budget_ = kUnansweredBudget;
  answered_lately_ = true;
  backoff_.reset();
  step_ends_ = {};
}

void ReconnectPacing::connection_cost(Clock::time_point now) {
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
