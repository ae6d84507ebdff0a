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
      budget_timer_(strand_),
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
    current_ = std::make_shared<ConnectionLedger>(std::move(*opened));
    admission_.opened();
    connections_.push_back(current_);
    // Called on the strand with what became of its streams, when a stream
    // may have become free, and once when it ends: each is a turn of the
    // pump. The connection owns the callback: the ledger, which owns the
    // connection, is held weakly.
    current_->connection->set_on_report([weak = weak_from_this(), ledger = std::weak_ptr(current_)](StreamReports reports) {
      auto self = weak.lock();
      auto taker = ledger.lock();
      if (self && taker) {
        self->take_reports(taker, std::move(reports));
        return;
      }
      for (auto& report : reports) {
        if (report.call) report.call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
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
  for (auto& ledger : connections_) {
    const std::uint64_t kept = ledger->seen_kept();
    budget_.deposit(static_cast<std::int64_t>(kept) - static_cast<std::int64_t>(ledger->paid_in), now);
    ledger->paid_in = kept;
    if (ledger->outlook() != ConnectionLedger::Outlook::CostsNow) continue;
    ledger->cost = true;
    last_failure_ = ledger->unanswered_status();
    pacing_.connection_cost(now);
  }
  // A closed connection has given all the evidence it will.
  std::erase_if(connections_, [](const Ledger& ledger) { return ledger->connection->closed(); });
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
    self->waiting_.fail_all(grpc_status(GrpcCode::Unavailable, kClosedText));
    self->current_.reset();
    for (auto& ledger : self->connections_) ledger->connection->close(kClosedText);
    self->connections_.clear();
    self->deadline_timer_.cancel();
    self->step_timer_.cancel();
    self->budget_timer_.cancel();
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
  call->taken = UnaryCall::Clock::now();
  if (waiting_.empty() && current_ && current_->connection->can_open_stream() && admission_.admits(*current_)) {
    // Nothing waits ahead of this call: open its stream now rather than
    // through a turn of the pump.
    send(call);
    return;
  }
  waiting_.add(std::move(call));
  pump();
}

void Channel::send(const std::shared_ptr<UnaryCall>& call) {
  if (call->send_order == 0) call->send_order = ++sends_;
  call->voucher.reset();
  current_->connection->submit(call);
}

UnaryCall* Channel::next_waiting() {
  const auto now = UnaryCall::Clock::now();
  // With no stream open anywhere nothing can pay into the budget: a
  // further head goes all the same, one at a time
  // (docs/reconnects.md#resend-budget).
  const bool resends = budget_.allows(now) || !answer_may_come();
  return waiting_.next(resends, now, [this](UnaryCall& call) { abandon(call, "Call cancelled", false); });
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
    if (current_ && !current_->connection->usable()) current_.reset();
    weigh_connections();
    if (!next_waiting()) {
      // Calls handed back wait for the budget: a call seen kept pays in and
      // turns the pump; so does time, as heads leave the window.
      if (waiting_.resends_wait()) wake_for_budget();
      break;
    }
    if (current_ && current_->connection->can_open_stream()) {
      if (!admission_.admits(*current_)) break;  // its acknowledgment, or its GOAWAY, turns the pump
      bool further = false;
      std::shared_ptr<UnaryCall> call = waiting_.pop(further);
      if (!may_go_again(*call)) continue;
      if (further) budget_.withdraw(UnaryCall::Clock::now());
      send(call);
      continue;
    }
    if (!current_ && !attempt_) {
      const auto now = ReconnectPacing::Clock::now();
      const int pending = static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                                         [](const Ledger& ledger) {
                                                           return ledger->outlook() == ConnectionLedger::Outlook::MayCost;
                                                         }));
      if (pacing_.may_attempt(now, pending)) {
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
        waiting_.fail_all(last_failure_);
      }
    }
    break;
  }
}

void Channel::wake_for_budget() {
  const auto due = budget_.next_room(UnaryCall::Clock::now());
  if (due == asio::steady_timer::time_point::max()) return;  // only a deposit can: it turns the pump
  if (budget_timer_waiting_ && budget_timer_at_ <= due) return;
  budget_timer_waiting_ = true;
  budget_timer_at_ = due;
  budget_timer_.expires_at(due);  // cancels a later wait
  budget_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (ec) return;
    self->budget_timer_waiting_ = false;
    self->pump();
  });
}

bool Channel::answer_may_come() const {
  return std::any_of(connections_.begin(), connections_.end(), [](const Ledger& ledger) { return ledger->may_answer(); });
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

void Channel::take_reports(const Ledger& shared, StreamReports reports) {
  using Fate = StreamReport::Fate;
  ConnectionLedger& ledger = *shared;
  // Every fact first: a hand-back is weighed knowing the failures of the
  // same read.
  bool turned_away_unread = false;
  bool answered = false;
  for (const auto& report : reports) {
    ledger.take(report);
    answered |= report.fate == Fate::Answered;
    // A session out of stream ids turned nothing away.
    turned_away_unread |= report.fate == Fate::Unread && report.stream_id >= 0;
  }
  if (answered) pacing_.answered();
  admission_.weigh(ledger, turned_away_unread, answered);
  std::vector<std::shared_ptr<UnaryCall>> again;
  std::vector<std::shared_ptr<UnaryCall>> unread;
  for (auto& report : reports) {
    auto call = std::move(report.call);
    if (!call || call->finished) continue;
    if (closed_) {
      call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
      continue;
    }
    // Never read, it goes again as if never sent: a connection that reads
    // nothing keeps nothing (the connection budget paces those, admission
    // bounds what each is given).
    if (report.fate == Fate::Unread) {
      unread.push_back(std::move(call));
    } else if (goes_again(*call, shared, report.fate == Fate::Refused)) {
      again.push_back(std::move(call));
    }
  }
  waiting_.add_handed_back(std::move(again), true);
  waiting_.add_handed_back(std::move(unread), false);
  pump();
}

bool Channel::goes_again(UnaryCall& call, std::shared_ptr<const ConnectionLedger> by, bool refused) {
  // A refusal is the server's own word against the call: it gets no other.
  if (!refused && by->vouches()) {
    call.voucher = std::move(by);
    return true;
  }
  if (!call.free_resend_used) {
    call.free_resend_used = true;
    return true;
  }
  // Refused again after its resend: the server is shedding load, and a
  // client that insists only adds to it.
  call.finish(fail(refused ? status_from_reset(kRefusedStream) : by->unanswered_status()));
  return false;
}

bool Channel::may_go_again(UnaryCall& call) {
  // The word it waited on is weighed again now that it is about to go.
  auto voucher = std::move(call.voucher);
  return !voucher || goes_again(call, std::move(voucher), false);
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
