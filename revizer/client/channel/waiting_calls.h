#pragma once

// The calls of a channel that wait for a stream: those handed back to go
// again (by the order they were first sent; those turned away unread apart,
// as their next head is a first one), then the queue (the first
// kChannelQueueCapacity callers), then the callers beyond it, who move up
// as room appears. Which goes next is weighed at each turn, never fixed
// for good: the oldest, or while a queue of calls handed back stands the
// newest of them; a further head only while the resend budget allows
// (docs/reconnects.md#order).
// A call that ends while it waits (deadline, cancellation) is only marked
// finished and dropped when it reaches an end of its list, so that ending
// any call costs O(1).

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "common/auth/grpc_status.h"
#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

inline constexpr std::size_t kChannelQueueCapacity = 1024;

class WaitingCalls {
 public:
  using Call = std::shared_ptr<UnaryCall>;
  using Clock = std::chrono::steady_clock;
  // A queue of calls handed back stands once the oldest of them that may
  // go was taken this long ago.
  static constexpr std::chrono::milliseconds kStandingQueue{100};

  // No call waits, finished ones included.
  bool empty() const { return again_.empty() && unread_.empty() && queue_.empty() && beyond_.empty(); }
  // A new call, behind every other.
  void add(Call call);
  // Calls handed back, merged with those already waiting to go again: their
  // next head a further one, or (turned away unread) a first one.
  void add_handed_back(std::vector<Call> calls, bool further);
  // The next call to go, or null when none may: a further head only when
  // `resends` (the budget has room). `end_cancelled` ends a call whose
  // cancellation is on its way, rather than let it take a stream that the
  // cancellation would reset at once.
  template <class EndCancelled>
  UnaryCall* next(bool resends, Clock::time_point now, EndCancelled&& end_cancelled);
  // Takes the call next() found; whether its head is a further one.
  Call pop(bool& further);
  // Whether a call waits to go again with a further head (finished ones
  // included).
  bool resends_wait() const { return !again_.empty(); }
  // Fails every call still waiting.
  void fail_all(const common::GrpcStatus& status);

 private:
  using Calls = std::deque<Call>;

  void move_callers_up();
  // Drops the finished calls at one end of `calls`; whether one is left.
  template <class EndCancelled>
  static bool settle(Calls& calls, bool back, EndCancelled& end_cancelled);

  Calls again_;        // handed back, finished ones included
  Calls unread_;       // handed back unread, finished ones included
  Calls queue_;        // at most kChannelQueueCapacity, finished ones included
  Calls beyond_;       // unbounded: callers waiting for room in the queue
  Calls* chosen_ = nullptr;  // where next() found its call
  bool chosen_back_ = false;
};

template <class EndCancelled>
bool WaitingCalls::settle(Calls& calls, bool back, EndCancelled& end_cancelled) {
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
UnaryCall* WaitingCalls::next(bool resends, Clock::time_point now, EndCancelled&& end_cancelled) {
  chosen_ = nullptr;
  for (;;) {
    move_callers_up();
    const bool queued = settle(queue_, false, end_cancelled);
    if (queued || beyond_.empty()) break;  // else the queue emptied of finished calls: move more up
  }
  Calls* const lists[] = {&unread_, resends ? &again_ : nullptr, &queue_};
  // The oldest that may go: those handed back first, in their first send's
  // order, then the queue.
  for (Calls* calls : lists) {
    if (!calls || !settle(*calls, false, end_cancelled)) continue;
    if (!chosen_ || (chosen_ != &queue_ && calls != &queue_ &&
                     calls->front()->send_order < chosen_->front()->send_order)) {
      chosen_ = calls;
    }
  }
  if (!chosen_) return nullptr;
  chosen_back_ = false;
  // A queue of calls handed back stands: the newest of them goes first,
  // the call with the most time left to use its answer (adaptive LIFO),
  // but never ahead of a call not sent yet that was taken before it.
  Clock::time_point oldest = Clock::time_point::max();
  for (Calls* calls : {lists[0], lists[1]}) {
    if (calls && !calls->empty()) oldest = std::min(oldest, calls->front()->taken);
  }
  if (now - oldest < kStandingQueue) return chosen_->front().get();
  Calls* newest = nullptr;
  for (Calls* calls : {lists[0], lists[1]}) {
    if (!calls || !settle(*calls, true, end_cancelled)) continue;
    if (!newest || calls->back()->deadline > newest->back()->deadline) newest = calls;
  }
  if (!newest) return chosen_->front().get();
  if (!queue_.empty() && queue_.front()->taken < newest->back()->taken) {
    chosen_ = &queue_;
  } else {
    chosen_ = newest;
    chosen_back_ = true;
  }
  return (chosen_back_ ? chosen_->back() : chosen_->front()).get();
}

}  // namespace revizer::client
