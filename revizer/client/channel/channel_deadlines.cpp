// The channel's deadlines: one list, behind one timer.
#include "revizer/client/channel/channel.h"

#include <utility>

namespace revizer::client {

void Channel::track_deadline(UnaryCall& call) {
  // Fixed by the caller (a Python call's counts from that call), or at the
  // call into the channel (async_call).
  call.deadline = call.request.deadline
                      ? *call.request.deadline
                      : UnaryCall::Clock::now() + std::chrono::duration_cast<UnaryCall::Clock::duration>(call.request.timeout);
  call.deadline_armed = true;
  deadlines_.insert(call);
  if (deadlines_.front() == &call) arm_deadline_timer();
}

void Channel::arm_deadline_timer() {
  const UnaryCall* first = deadlines_.front();
  if (!first || closed_) return;
  // A wait that ends no later than the front serves: at worst it wakes
  // early (its call ended meanwhile) and arms again for the new front.
  if (deadline_timer_waiting_ && deadline_timer_at_ <= first->deadline) return;
  deadline_timer_waiting_ = true;
  deadline_timer_at_ = first->deadline;
  deadline_timer_.expires_at(first->deadline);  // cancels a later wait
  // A wait ends early only when cancelled (`ec` is then operation_aborted;
  // tested as a flag, since a cancelled wait may end while the process
  // exits and its error categories are gone).
  deadline_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (!ec) self->on_deadline_timer();
  });
}

void Channel::on_deadline_timer() {
  deadline_timer_waiting_ = false;
  const auto now = UnaryCall::Clock::now();
  // Every call due ends before the pump turns: a stream that one frees
  // must not go to another call due now.
  const bool was_pumping = std::exchange(pumping_, true);
  while (UnaryCall* first = deadlines_.front()) {
    if (first->deadline > now) break;
    deadlines_.remove(*first);
    abandon(*first, "Timeout expired", true);
  }
  pumping_ = was_pumping;
  arm_deadline_timer();
  pump();  // lets go of the calls that ended at the front
}

}  // namespace revizer::client
