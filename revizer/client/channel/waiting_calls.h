#pragma once

// The calls of a channel that wait for a stream: those handed back to go
// again (by the order they were first sent; those whose next head draws on
// the resend budget apart), then the queue (the
// first kChannelQueueCapacity callers), then the callers beyond it, who move
// up as room appears. Which goes next is weighed at each turn, never fixed
// for good: the oldest, or under overload the newest; a further head only
// while the resend budget allows (docs/reconnects.md#order).
// A call that ends while it waits (deadline, cancellation) is only marked
// finished and dropped when it reaches an end of its list, so that ending
// any call costs O(1).

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "common/auth/grpc_status.h"
#include "revizer/client/channel/recent_times.h"
#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

inline constexpr std::size_t kChannelQueueCapacity = 1024;

class WaitingCalls {
 public:
  using Call = std::shared_ptr<UnaryCall>;
  using Clock = std::chrono::steady_clock;

  // What the next call may be.
  struct Gate {
    bool further = false;  // a further head may go (the resend budget has room)
    // How long the server's answers take lately (none, or none lately:
    // unknown): a call with less time left than that would miss its
    // deadline. Weighed only while two calls wait or more.
    const RecentTimes* answers = nullptr;
  };

  // No call waits, finished ones included.
  bool empty() const { return fresh_.empty() && further_.empty() && queue_.empty() && beyond_.empty(); }
  // A new call, behind every other.
  void add(Call call);
  // Calls handed back, merged with those already waiting to go again.
  void add_handed_back(std::vector<Call> calls);
  // The next call to go, or null when none may. `end_cancelled` ends a
  // call whose cancellation is on its way, rather than let it take a stream
  // that the cancellation would reset at once.
  template <class EndCancelled>
  UnaryCall* next(const Gate& gate, Clock::time_point now, EndCancelled&& end_cancelled);
  // Takes the call next() found; whether its head is a further one.
  Call pop(bool& further);
  // Whether a call waits to go again with a further head (finished ones
  // included).
  bool further_waits() const { return !further_.empty(); }
  // Fails every call still waiting.
  void fail_all(const common::GrpcStatus& status);

 private:
  using Calls = std::deque<Call>;

  void move_callers_up();
  // Drops the finished calls at one end of `calls`; whether one is left.
  template <class EndCancelled>
  static bool drop_finished(Calls& calls, bool back, EndCancelled& end_cancelled);
  // Of two lists (either may be null), the one whose front was first sent
  // earlier.
  static Calls* by_send_order(Calls* a, Calls* b);

  Calls fresh_;    // handed back, their next head free; finished ones included
  Calls further_;  // handed back, their next head drawing on the budget; finished ones included
  Calls queue_;    // at most kChannelQueueCapacity, finished ones included
  Calls beyond_;   // unbounded: callers waiting for room in the queue
  Calls* chosen_ = nullptr;  // where next() found its call
  bool chosen_back_ = false;
};

template <class EndCancelled>
bool WaitingCalls::drop_finished(Calls& calls, bool back, EndCancelled& end_cancelled) {
  while (!calls.empty()) {
    UnaryCall& call = *(back ? calls.back() : calls.front());
    // Calls are often cancelled together, and the streams their resets
    // free would otherwise each go to a call about to be cancelled too.
    if (!call.finished && call.cancel_requested.load(std::memory_order_relaxed)) end_cancelled(call);
    if (!call.finished) return true;
    back ? calls.pop_back() : calls.pop_front();
  }
  return false;
}

template <class EndCancelled>
UnaryCall* WaitingCalls::next(const Gate& gate, Clock::time_point now, EndCancelled&& end_cancelled) {
  chosen_ = nullptr;
  chosen_back_ = false;
  for (;;) {
    move_callers_up();
    const bool queued = drop_finished(queue_, false, end_cancelled);
    if (queued || beyond_.empty()) break;  // else the queue emptied of finished calls: move more up
  }
  Calls* const fresh = drop_finished(fresh_, false, end_cancelled) ? &fresh_ : nullptr;
  Calls* const further = gate.further && drop_finished(further_, false, end_cancelled) ? &further_ : nullptr;
  // The oldest that may go: those handed back first, in their first send's
  // order, then the queue.
  chosen_ = by_send_order(fresh, further);
  if (!chosen_ && !queue_.empty()) chosen_ = &queue_;
  if (!chosen_) return nullptr;
  // Under overload the newest call that may go goes instead, while its
  // time left covers the answers (docs/reconnects.md#order). One call
  // waiting goes whatever its time left.
  if (fresh_.size() + further_.size() + queue_.size() + beyond_.size() < 2 || !gate.answers) {
    return chosen_->front().get();
  }
  const auto answers = gate.answers->typical(now);
  if (chosen_->front()->deadline - now >= answers) return chosen_->front().get();
  Calls* const oldest = chosen_;
  Calls* newest = nullptr;
  Calls* const callers = !beyond_.empty() ? &beyond_ : !queue_.empty() ? &queue_ : nullptr;
  for (Calls* calls : {fresh, further, callers}) {
    if (!calls || !drop_finished(*calls, true, end_cancelled)) continue;
    if (!newest || calls->back()->taken > newest->back()->taken) newest = calls;
  }
  if (!newest || newest->back()->deadline - now < answers) {
    chosen_ = oldest;
    return chosen_->front().get();
  }
  chosen_ = newest;
  chosen_back_ = true;
  return chosen_->back().get();
}

}  // namespace revizer::client
