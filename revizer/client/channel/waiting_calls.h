#pragma once

// The calls of a channel that wait for a stream, in the order they go:
// those handed back to go again (by the order they were first sent), then
// the queue (the first kChannelQueueCapacity callers), then the callers
// beyond it, who move up as room appears. A call that ends while it waits
// (deadline, cancellation) is only marked finished and dropped when it
// reaches the front, so that ending any call costs O(1).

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

  // No call waits, finished ones included.
  bool empty() const { return handed_back_.empty() && queue_.empty() && beyond_.empty(); }
  // A new call, behind every other.
  void add(Call call);
  // Calls handed back, merged with those already waiting to go again.
  void add_handed_back(std::vector<Call> calls);
  // The next call to go (finished ones at the front dropped), or null.
  // `end_cancelled` ends a call whose cancellation is on its way, rather
  // than let it take a stream that the cancellation would reset at once.
  template <class EndCancelled>
  UnaryCall* front(EndCancelled&& end_cancelled);
  // Takes the front call (front() must have found one).
  Call pop();
  // Holds a call that will not go until its deadline ends it.
  void leave_to_deadline(Call call);
  // Fails every call still waiting, those left to their deadlines too.
  void fail_all(const common::GrpcStatus& status);

 private:
  using Calls = std::deque<Call>;
  // The list whose front call goes next, or null; moves callers up.
  Calls* next_list();

  Calls handed_back_;  // finished ones included
  Calls queue_;        // at most kChannelQueueCapacity, finished ones included
  Calls beyond_;       // unbounded: callers waiting for room in the queue
  Calls left_;         // left to their deadlines, finished ones included
};

template <class EndCancelled>
UnaryCall* WaitingCalls::front(EndCancelled&& end_cancelled) {
  while (Calls* calls = next_list()) {
    UnaryCall& call = *calls->front();
    // Calls are often cancelled together, and the streams their resets
    // free would otherwise each go to a call about to be cancelled too.
    if (!call.finished && call.cancel_requested.load(std::memory_order_relaxed)) end_cancelled(call);
    if (!call.finished) return &call;
    calls->pop_front();
  }
  return nullptr;
}

}  // namespace revizer::client
