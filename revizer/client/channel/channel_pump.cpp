// The channel's pump: which waiting call goes next, on which connection,
// and what the calls wait for when none may go (docs/reconnects.md#waiting,
// #order).
#include "revizer/client/channel/channel.h"

#include <algorithm>
#include "revizer/client/channel/resend_ladder.h"

namespace revizer::client {

bool Channel::a_stream_awaits_an_answer() const {
  return std::any_of(connections_.begin(), connections_.end(),
                     [](const Ledger& ledger) { return ledger->connection->awaits_an_answer(); });
}

const Channel::Ledger* Channel::connection_for_next() const {
  // The oldest that takes a call; one refusing only when no other does
  // (docs/reconnects.md#resends).
  const Ledger* refusing = nullptr;
  for (const auto& ledger : connections_) {
    if (!ledger->connection->can_open_stream() || !Admission::admits(*ledger)) continue;
    if (!ledger->refusing) return &ledger;
    if (!refusing) refusing = &ledger;
  }
  return refusing;
}

UnaryCall* Channel::next_waiting(Clock::time_point now) {
  WaitingCalls::Gate gate;
  // While no stream awaits its answer anywhere one further head goes
  // beyond its room: once it has gone its stream is one; the next waits
  // until it has ended there or left the window
  // (docs/reconnects.md#resend-budget).
  gate.further = budget_.allows(now) ||
                 ((budget_.allows_one_beyond(now) || beyond_room_.done(now)) && !a_stream_awaits_an_answer());
  gate.answers = answer_times_.typical(now);
  return waiting_.next(gate, now, [this](UnaryCall& call) { abandon(call, "Call cancelled", false); });
}

void Channel::pump() {
  if (closed_) return;
  // submit() may report a change of a connection, or hand a call back, on
  // the way: one turn at a time, and another after it when one was asked for.
  if (pumping_) {
    pump_again_ = true;
    return;
  }
  pumping_ = true;
  do {
    pump_again_ = false;
    pump_once();
  } while (pump_again_ && !closed_);
  pumping_ = false;
}

void Channel::pump_once() {
  for (;;) {
    weigh_connections();
    const auto now = Clock::now();
    if (!next_waiting(now)) {
      // Calls handed back wait for the budget: a call seen kept pays in and
      // turns the pump; so does time, as heads leave the window.
      if (waiting_.further_waits()) {
        seek_evidence(false);
        const auto room = budget_.next_room(now);
        if (room != ResendBudget::Clock::time_point::max()) wake_at(room);
        if (const auto gone = beyond_room_.leaves_window_at()) wake_at(*gone);
        // An acknowledgment that settles pays in then.
        for (const auto& ledger : connections_) {
          if (const auto settled = ledger->next_settled(now, settle(now))) wake_at(*settled);
        }
      }
      return;
    }
    if (const Ledger* ledger = connection_for_next()) {
      bool further = false;
      std::shared_ptr<UnaryCall> call = waiting_.pop(further);
      if (!may_go_again(*call)) continue;
      call->drew_on_budget.reset();
      if (further) {
        if (!budget_.allows(now)) beyond_room_.went(call, now);
        budget_.withdraw(now);
        call->drew_on_budget = now;
      }
      send(call, **ledger);
      continue;
    }
    // Where connections were given all admission lets them, what they show
    // next may let more go; and a connection is sought.
    seek_evidence(true);
    seek_connection();
    return;
  }
}

void Channel::seek_evidence(bool holding_only) {
  // A probe answered after a connection's heads shows that the server
  // took them: it pays into the budget and may lift admission's bound; one
  // behind heads the server hands back later shows how late it decides
  // (docs/reconnects.md#kept-calls). The connection sends one when it may.
  for (const auto& ledger : connections_) {
    const bool holding = Admission::at_quota(*ledger) || ledger->connection->streams_full();
    if (!ledger->connection->usable() || (holding_only && !holding)) continue;
    ledger->connection->send_evidence_probe();
  }
}

void Channel::wake_at(Clock::time_point when) {
  if (wake_timer_waiting_ && wake_timer_at_ <= when) return;
  wake_timer_waiting_ = true;
  wake_timer_at_ = when;
  wake_timer_.expires_at(when);  // cancels a later wait
  // A wait ends early only when cancelled (tested as a flag: see the
  // deadline timer).
  wake_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (ec) return;
    self->wake_timer_waiting_ = false;
    self->pump();
  });
}

}  // namespace revizer::client
