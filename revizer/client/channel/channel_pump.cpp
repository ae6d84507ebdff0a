// The channel's pump: which waiting call goes next, on which connection,
// and what the calls wait for when none may go (docs/reconnects.md#waiting,
// #order).
#include "revizer/client/channel/channel.h"

#include <algorithm>

namespace revizer::client {

const Channel::Ledger* Channel::connection_for_next() const {
  // The oldest that takes a call; one refusing only when no other does
  // (docs/reconnects.md#refusals).
  const Ledger* refusing = nullptr;
  for (const auto& ledger : connections_) {
    if (!ledger->connection->can_open_stream() || !Admission::admits(*ledger)) continue;
    if (!ledger->facts.latest_refused) return &ledger;
    if (!refusing) refusing = &ledger;
  }
  return refusing;
}

bool Channel::a_stream_awaits_payment() const {
  return std::any_of(connections_.begin(), connections_.end(),
                     [](const Ledger& ledger) { return ledger->connection->awaits_payment(); });
}

UnaryCall* Channel::next_waiting(Clock::time_point now) {
  // Beyond the room, one head at a time while no open stream may still pay
  // in: its own stream is one until it pays or ends
  // (docs/reconnects.md#resend-budget).
  const WaitingCalls::Gate gate{budget_.allows(now) || !a_stream_awaits_payment(), &answer_times_};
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
  auto now = Clock::now();
  weigh_connections(now);
  for (;;) {
    if (!next_waiting(now)) {
      // Calls handed back wait for the budget's room: an answer pays in and
      // turns the pump; so does time, as heads leave the window. With no
      // connection to go on then, they are paced as any waiting call.
      if (waiting_.further_waits()) {
        const auto room = budget_.next_room(now);
        if (room != ResendBudget::Clock::time_point::max()) wake_at(room);
        const auto usable = [](const Ledger& ledger) { return ledger->connection->usable(); };
        if (attempts_.empty() && std::none_of(connections_.begin(), connections_.end(), usable)) seek_connection();
      }
      return;
    }
    if (const Ledger* found = connection_for_next()) {
      const Ledger ledger = *found;  // held: sending may change the list
      bool further = false;
      std::shared_ptr<UnaryCall> call = waiting_.pop(further);
      if (further) {
        budget_.withdraw(now);
        call->drew_on_budget = now;
      }
      send(call, *ledger);
      now = Clock::now();
      weigh(*ledger, now);
      continue;
    }
    seek_connection();
    return;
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
