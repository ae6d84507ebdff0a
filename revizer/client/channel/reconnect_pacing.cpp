/*
 * Judges whether a let-go connection costs, and keeps the connection budget: an answer refills it
 * and resets the backoff, each cost or failed attempt draws on it, and once it is empty a backoff
 * step gates the next attempt.
 */
#include "revizer/client/channel/reconnect_pacing.h"

#include "revizer/client/channel/connection_ledger.h"

namespace revizer::client {

ReconnectPacing::Outlook ReconnectPacing::outlook(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.cost || ledger.facts.answers > 0 || connection.usable() || connection.ended_by_own_check()) {
    return Outlook::Clear;
  }
  // Kept nothing, or the server failed a call it kept: it costs at once.
  if (ledger.kept() == 0 || ledger.facts.failure) return Outlook::CostsNow;
  // Kept calls still open may yet be answered or failed, so the judgement waits.
  return ledger.may_answer() ? Outlook::MayCost : Outlook::Clear;
}

void ReconnectPacing::answered() {
  budget_ = kUnansweredBudget;
  answered_since_cost_ = true;
  backoff_.reset();
  step_ends_ = {};
}

void ReconnectPacing::connection_cost(Clock::time_point now, Clock::time_point attempted_at) {
  // One event ends every connection the server holds then: while it
  // answers, that costs once (docs/reconnects.md#cost).
  if (answering_event_at_ && attempted_at < *answering_event_at_) return;
  // After an answer, a cost at t1 records t1, so a connection attempted before t1 that ends later
  // costs nothing more.
  answering_event_at_ = answered_since_cost_ ? std::optional{now} : std::nullopt;
  answered_since_cost_ = false;
  if (budget_ > 0) --budget_;
  if (budget_ == 0) begin_step(now);
}

void ReconnectPacing::attempt_failed(Clock::time_point now) {
  answered_since_cost_ = false;
  // A failed attempt empties the budget outright, so the next attempt waits out a step.
  budget_ = 0;
  begin_step(now);
}

}  // namespace revizer::client
