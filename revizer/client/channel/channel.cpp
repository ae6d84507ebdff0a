#include "revizer/client/channel/channel.h"

#include <algorithm>
#include <utility>

#include "revizer/client/http2/grpc_protocol.h"
#include "schema/wire/message_limits.h"

namespace revizer::client {
namespace {

constexpr const char* kClosedText = "the channel is closed";
// HTTP/2's REFUSED_STREAM error code.
constexpr std::uint32_t kRefusedStream = 0x7;

// The status of calls failed because their connection ended unanswered.
common::GrpcStatus unanswered_status(const Http2Connection& connection) {
  const std::string why = connection.close_status() ? connection.close_status()->message : "connection is going away";
  return grpc_status(GrpcCode::Unavailable, "the connection ended without answering a call: " + why);
}

// The status of calls that a failed attempt fails: its text, and as the
// source the innermost cause (the system's or TLS's own text) when the
// failure has one beneath its own description.
common::GrpcStatus failed_attempt_status(const TransportFailure& failure) {
  common::GrpcStatus status = grpc_status(GrpcCode::Unavailable, failure.text());
  if (failure.causes.size() >= 2) status.source = failure.causes.back();
  return status;
}

}  // namespace

Channel::Channel(asio::any_io_executor executor, Connector connector)
    : strand_(asio::make_strand(std::move(executor))),
      connector_(std::make_shared<const Connector>(std::move(connector))),
      pacing_(ConnectBackoff(backoff_base())),
      step_timer_(strand_),
      deadline_timer_(strand_) {}

// --- connections -------------------------------------------------------

void Channel::start_first_connect(Report report) {
  if (closed_) {
    report(fail(TransportFailure{{kClosedText}}));
    return;
  }
  first_connect_ = std::move(report);
  start_attempt();
}

void Channel::cancel_first_connect() {
  if (!first_connect_) return;
  if (attempt_) attempt_->abandon();
  attempt_.reset();
  auto report = std::move(first_connect_);
  first_connect_ = nullptr;
  report(fail(TransportFailure{{"the connect was cancelled"}}));
}

void Channel::start_attempt() {
  attempt_ = ConnectAttempt::start(strand_, connector_, [weak = weak_from_this()](ConnectAttempt::Opened opened) {
    if (auto self = weak.lock()) {
      self->attempt_done(std::move(opened));
    } else if (opened) {
      (*opened)->close(kClosedText);
    }
  });
}

void Channel::attempt_done(ConnectAttempt::Opened opened) {
  attempt_.reset();
  if (closed_) {
    if (opened) (*opened)->close(kClosedText);
    return;
  }
  if (opened) {
    // A handshake proves little: a server that completes it and then
    // answers nothing is no better than one that refuses the connection.
    // The budget and the backoff stay as they are until an answer comes.
    connection_ = std::move(*opened);
    connections_.emplace_back().connection = connection_;
    // Called on the strand when a stream may have become free, when the
    // connection gives evidence, and once when it ends: each is a turn of
    // the pump.
    connection_->set_on_change([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->pump();
    });
    // The connection owns the callback: it is alive whenever this runs.
    connection_->set_on_unprocessed([weak = weak_from_this(), from = connection_.get()](Http2Connection::Unprocessed calls) {
      if (auto self = weak.lock()) {
        self->resend(std::move(calls), *from);
      } else {
        for (auto& call : calls) call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
      }
    });
    if (first_connect_) {
      auto report = std::move(first_connect_);
      first_connect_ = nullptr;
      report(Ok{});
    }
    pump();
    return;
  }
  last_failure_ = failed_attempt_status(opened.error());
  if (first_connect_) {
    auto report = std::move(first_connect_);
    first_connect_ = nullptr;
    report(fail(std::move(opened).error()));
    return;
  }
  pacing_.attempt_failed(ReconnectPacing::Clock::now());
  pump();  // no attempt may start now: the calls waiting fail, or wait for an answer that may still come
}

void Channel::weigh_connections() {
  const auto now = ReconnectPacing::Clock::now();
  for (auto& weighed : connections_) weigh(weighed, now);
  // A closed connection has given all the evidence it will.
  std::erase_if(connections_, [](const Weighed& weighed) { return weighed.connection->closed(); });
}

void Channel::weigh(Weighed& weighed, ReconnectPacing::Clock::time_point now) {
  const Http2Connection& connection = *weighed.connection;
  if (connection.answers() > weighed.answers) {
    weighed.answers = connection.answers();
    pacing_.answered();
  }
  // Only a connection that answered nothing and takes no more streams can
  // cost, and only once; not one that its own check ended (that check's
  // bound paces the next connection already), nor one that kept a call and
  // failed none (slow, or draining slowly, is not failing).
  if (weighed.cost || weighed.answers > 0 || connection.usable() || connection.ended_by_own_check()) return;
  if (connection.kept_a_call() && !connection.failed_a_kept_call()) return;
  weighed.cost = true;
  last_failure_ = unanswered_status(connection);
  pacing_.connection_cost(now);
}

void Channel::close() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    if (self->attempt_) self->attempt_->abandon();
    self->attempt_.reset();
    if (self->first_connect_) {
      auto report = std::move(self->first_connect_);
      self->first_connect_ = nullptr;
      report(fail(TransportFailure{{kClosedText}}));
    }
    self->fail_waiting(grpc_status(GrpcCode::Unavailable, kClosedText));
    self->connection_.reset();
    for (auto& weighed : self->connections_) weighed.connection->close(kClosedText);
    self->connections_.clear();
    self->deadline_timer_.cancel();
    self->step_timer_.cancel();
  });
}

// --- calls -------------------------------------------------------------

void Channel::start(std::shared_ptr<UnaryCall> call) {
  if (call->finished) return;
  if (closed_) {
    call->finish(fail(grpc_status(GrpcCode::Unknown, std::string("Service was not ready: ") + kClosedText)));
    return;
  }
  const std::size_t length = call->request.framed_message.size() - std::min(call->request.framed_message.size(), kMessagePrefixBytes);
  if (length > wire::kMaxMessageBytes) {
    call->finish(fail(wire::encoded_message_too_large(length, wire::kMaxMessageBytes)));
    return;
  }
  track_deadline(*call);
  if (resent_.empty() && queue_.empty() && waiting_.empty() && connection_ && connection_->can_open_stream()) {
    // Nothing waits ahead of this call: open its stream now rather than
    // through a turn of the pump.
    send(call);
    return;
  }
  (queue_.size() < kChannelQueueCapacity ? queue_ : waiting_).push_back(std::move(call));
  pump();
}

void Channel::send(const std::shared_ptr<UnaryCall>& call) {
  if (call->send_order == 0) call->send_order = ++sends_;
  connection_->submit(call);
}

std::deque<std::shared_ptr<UnaryCall>>* Channel::next_waiting() {
  for (;;) {
    while (queue_.size() < kChannelQueueCapacity && !waiting_.empty()) {
      queue_.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    auto* calls = !resent_.empty() ? &resent_ : !queue_.empty() ? &queue_ : nullptr;
    if (!calls) return nullptr;
    UnaryCall& front = *calls->front();
    // Its cancellation is on its way to the strand: end it now rather than
    // open a stream that the cancellation would reset at once. Calls are
    // often cancelled together, and the streams their resets free would
    // otherwise each go to a call about to be cancelled too.
    if (!front.finished && front.cancel_requested.load(std::memory_order_relaxed)) abandon(front, "Call cancelled", false);
    if (!front.finished) return calls;
    calls->pop_front();
  }
}

void Channel::pump() {
  if (closed_) return;
  // submit() may report a change of the connection, or hand a call back, on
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
    // Lost, or told to go away, maybe by the submit just made: the calls
    // still waiting go to a new connection.
    if (connection_ && !connection_->usable()) connection_.reset();
    weigh_connections();
    auto* calls = next_waiting();
    if (!calls) break;
    if (connection_ && connection_->can_open_stream()) {
      std::shared_ptr<UnaryCall> call = std::move(calls->front());
      calls->pop_front();
      if (may_go_again(*call)) send(call);
      continue;
    }
    if (!connection_ && !attempt_) {
      const auto now = ReconnectPacing::Clock::now();
      if (pacing_.may_attempt(now, pending_costs())) {
        start_attempt();
      } else if (answer_may_come()) {
        // A connection let go still has calls the server kept: its answer
        // would end the backoff at once. The calls wait for that, or for
        // the end of the step, within their deadlines. Held past the
        // step's end by a connection that may still cost, they wait for
        // its next change, which turns the pump.
        if (now < pacing_.step_ends()) wake_at_step_end();
      } else {
        // As the gRPC library does for calls that do not wait for a
        // connection while it backs off.
        fail_waiting(last_failure_);
      }
    }
    break;
  }
}

int Channel::pending_costs() const {
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](const Weighed& weighed) {
    const Http2Connection& connection = *weighed.connection;
    return !weighed.cost && weighed.answers == 0 && !connection.usable() && connection.open_streams() > 0 &&
           !connection.ended_by_own_check();
  }));
}

bool Channel::answer_may_come() const {
  return std::any_of(connections_.begin(), connections_.end(),
                     [](const Weighed& weighed) { return weighed.connection->open_streams() > 0; });
}

void Channel::wake_at_step_end() {
  if (step_timer_waiting_) return;
  step_timer_waiting_ = true;
  step_timer_.expires_at(pacing_.step_ends());
  step_timer_.async_wait([self = shared_from_this()](asio::error_code) {
    self->step_timer_waiting_ = false;
    self->pump();
  });
}

void Channel::resend(Http2Connection::Unprocessed calls, const Http2Connection& from) {
  std::vector<std::shared_ptr<UnaryCall>> again;
  for (auto& call : calls) {
    if (call->finished) continue;
    if (closed_) {
      call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
      continue;
    }
    if (call->unread) {
      // Never read: it goes again as if never sent. A connection that reads
      // nothing keeps nothing, and the budget paces those.
    } else if (!call->refused && from.vouches()) {
      // A refusal is the server's own word against the call: it gets no
      // other.
      call->voucher = from.shared_from_this();
    } else if (!call->free_resend_used) {
      call->free_resend_used = true;
    } else {
      // Refused again after its resend: the server is shedding load, and a
      // client that insists only adds to it.
      call->finish(fail(call->refused ? status_from_reset(kRefusedStream) : unanswered_status(from)));
      continue;
    }
    again.push_back(std::move(call));
  }
  requeue(std::move(again));
}

bool Channel::may_go_again(UnaryCall& call) {
  const auto voucher = std::move(call.voucher);
  if (!voucher || voucher->vouches()) return true;
  // The word it waited on no longer holds (the connection failed a call it
  // kept, or let them all end unanswered): its free resend, if it has one.
  if (!call.free_resend_used) {
    call.free_resend_used = true;
    return true;
  }
  call.finish(fail(unanswered_status(*voucher)));
  return false;
}

void Channel::requeue(std::vector<std::shared_ptr<UnaryCall>> calls) {
  // Their streams closed in whatever order the server and the session
  // closed them: back in the order they were first sent, merged with the
  // calls still waiting to go again, so that the earliest calls go first
  // (on a server that answers the first few streams of each connection,
  // any other order can keep a call from ever being among them).
  const auto by_send_order = [](const auto& a, const auto& b) { return a->send_order < b->send_order; };
  std::sort(calls.begin(), calls.end(), by_send_order);
  const auto before = static_cast<std::ptrdiff_t>(resent_.size());
  for (auto& call : calls) resent_.push_back(std::move(call));
  std::inplace_merge(resent_.begin(), resent_.begin() + before, resent_.end(), by_send_order);
  pump();
}

void Channel::fail_waiting(const common::GrpcStatus& status) {
  for (auto* calls : {&resent_, &queue_, &waiting_}) {
    for (auto& call : *calls) call->finish(fail(status));
    calls->clear();
  }
}

void Channel::abandon(UnaryCall& call, const char* message, bool timed_out) {
  if (call.finished) return;
  call.finish(fail(grpc_status(GrpcCode::Cancelled, message)));
  // A waiting call stays where it is until the pump passes it.
  if (auto connection = call.connection.lock()) connection->reset(call, timed_out);
}

// --- deadlines ---------------------------------------------------------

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
  while (UnaryCall* first = deadlines_.front()) {
    if (first->deadline > now) break;
    deadlines_.remove(*first);
    abandon(*first, "Timeout expired", true);
  }
  arm_deadline_timer();
  pump();  // lets go of the calls that ended at the front
}

}  // namespace revizer::client
