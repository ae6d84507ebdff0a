/*
 * Implements a unary call's deadline arithmetic, its one-time completion, the reset that readies
 * it to be sent again, and the channel's intrusive list of calls ordered by deadline. A call
 * leaves that list when it finishes or is destroyed, so the list never points at a dead call.
 */
#include "revizer/client/http2/unary_call.h"

#include "revizer/client/http2/deadline_list.h"

namespace revizer::client {

UnaryCall::~UnaryCall() {
  if (deadline_link.list) deadline_link.list->remove(*this);
}

std::chrono::nanoseconds UnaryCall::time_left(Clock::time_point now) const {
  std::chrono::nanoseconds left = request.timeout;
  if (deadline_armed) {
    left = deadline - now;
  } else if (request.deadline) {
    left = *request.deadline - now;
  }
  if (left <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  // Rounding up means 1.2 ms left is sent as 2 ms.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void UnaryCall::finish(CallOutcome outcome, bool here) {
  // A second outcome is dropped, so the caller's handler runs at most once.
  if (finished) return;
  // A failure that lands after the deadline (the server's own
  // DEADLINE_EXCEEDED, a reset racing the timer on a busy worker) is the
  // timeout: the channel would have abandoned the call at that instant.
  if (!outcome && deadline_armed && Clock::now() >= deadline)
    outcome = fail(common::GrpcStatus{common::GrpcCode::Cancelled, "Timeout expired"});
  finished = true;
  if (deadline_link.list) deadline_link.list->remove(*this);
  if (here) {
    completion.complete_here(std::move(outcome));
  } else {
    completion.complete(std::move(outcome));
  }
}

void UnaryCall::prepare_to_go_again() {
  body_sent = 0;
  http_status = 0;
  grpc_status.reset();
  grpc_message.clear();
  content_type.reset();
  head_read = false;
  grpc_body = false;
  data.clear();
  failure.reset();
  answer_began = false;
  answered = false;
  reset_by_server = false;
  connection.reset();
  stream_id = -1;
  reads_at_send = 0;
  head_out = false;
  ++hand_backs;
}

DeadlineList::~DeadlineList() {
  while (head_) remove(*head_);
}

void DeadlineList::insert(UnaryCall& call) {
  // A call moves rather than appearing twice: it leaves any list holding it first.
  if (call.deadline_link.list) call.deadline_link.list->remove(call);
  // From the back: deadlines mostly arrive in order.
  UnaryCall* after = tail_;
  while (after && after->deadline > call.deadline) after = after->deadline_link.prev;
  DeadlineLink& link = call.deadline_link;
  link.list = this;
  link.prev = after;
  link.next = after ? after->deadline_link.next : head_;
  (link.next ? link.next->deadline_link.prev : tail_) = &call;
  (after ? after->deadline_link.next : head_) = &call;
  ++size_;
}

void DeadlineList::remove(UnaryCall& call) {
  DeadlineLink& link = call.deadline_link;
  if (link.list != this) return;
  (link.prev ? link.prev->deadline_link.next : head_) = link.next;
  (link.next ? link.next->deadline_link.prev : tail_) = link.prev;
  // Clearing `list` makes a later remove, from the destructor or finish, a no-op.
  link = DeadlineLink{};
  --size_;
}

}  // namespace revizer::client
