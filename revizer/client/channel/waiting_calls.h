#pragma once

// The calls of a channel that wait for a stream: those handed back to go
// again (by the order they were first sent), then the queue (the first
// kChannelQueueCapacity callers), then the callers beyond it, who move up
// as room appears. Which goes next is weighed at each turn, never fixed
// for good: the oldest, or the newest while a queue stands; a call handed
// back only while the resend budget allows (docs/reconnects.md#order).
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
  // A queue stands once the oldest call that may go has waited this long.
  static constexpr std::chrono::milliseconds kStandingQueue{100};

  // No call waits, finished ones included.
  bool empty() const { return handed_back_.empty() && queue_.empty() && beyond_.empty(); }
  // A new call, behind every other.
  void add(Call call, Clock::time_point now);
  // Calls handed back, merged with those already waiting to go again.
  void add_handed_back(std::vector<Call> calls, Clock::time_point now);
  // The next call to go, or null when none may: calls handed back are
  // weighed only when `resends` (the budget has room). `end_cancelled` ends
  // a call whose cancellation is on its way, rather than let it take a
  // stream that the cancellation would reset at once.
  template <class EndCancelled>
  UnaryCall* next(bool resends, Clock::time_point now, EndCancelled&& end_cancelled);
  // Takes the call next() found.
  Call pop();
  // Whether a call handed back waits to go again (finished ones included).
  bool resends_wait() const { return !handed_back_.empty(); }
  // Fails every call still waiting.
  void fail_all(const common::GrpcStatus& status);

 private:
  struct Waiting {
    Call call;
    Clock::time_point since;  // when it began to wait
  };
  using Calls = std::deque<Waiting>;

  void move_callers_up();
  // Drops the finished calls at one end of `calls`; whether one is left.
  template <class EndCancelled>
  static bool settle(Calls& calls, bool back, EndCancelled& end_cancelled);

  Calls handed_back_;  // finished ones included
  Calls queue_;        // at most kChannelQueueCapacity, finished ones included
  Calls beyond_;       // unbounded: callers waiting for room in the queue
  Calls* chosen_ = nullptr;  // where next() found its call
  bool chosen_back_ = false;
};

template <class EndCancelled>
bool WaitingCalls::settle(Calls& calls, bool back, EndCancelled& end_cancelled) {
  while (!calls.empty()) {
    UnaryCall& call = *(back ? calls.back() : calls.front()).call;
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
  const bool handed = resends && settle(handed_back_, false, end_cancelled);
  if (!handed && queue_.empty()) return nullptr;
  // The oldest that may go: those handed back first, in their first send's
  // order, then the queue.
  chosen_ = handed ? &handed_back_ : &queue_;
  chosen_back_ = false;
  const Clock::time_point oldest = std::min(handed ? handed_back_.front().since : Clock::time_point::max(),
                                            queue_.empty() ? Clock::time_point::max() : queue_.front().since);
  if (now - oldest >= kStandingQueue) {
    // A queue stands: the newest goes first, the call with the most time
    // left to use its answer (adaptive LIFO).
    const bool handed_back = handed && settle(handed_back_, true, end_cancelled);
    const bool queued_back = settle(queue_, true, end_cancelled);
    if (handed_back || queued_back) {
      chosen_ = !queued_back || (handed_back && handed_back_.back().call->deadline > queue_.back().call->deadline)
                    ? &handed_back_
                    : &queue_;
      chosen_back_ = true;
    }
  }
  return (chosen_back_ ? chosen_->back() : chosen_->front()).call.get();
}

}  // namespace revizer::client
