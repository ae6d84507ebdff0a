// The channel's connections: the attempts that make them, and what each
// shows of the server as it goes (docs/reconnects.md#cost, #admission).
#include <algorithm>

#include "revizer/client/channel/channel.h"
#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {
namespace {

// The status of calls that a failed attempt fails: its text, and as the
// source the innermost cause (the system's or TLS's own text) when the
// failure has one beneath its own description.
common::GrpcStatus failed_attempt_status(const TransportFailure& failure) {
  common::GrpcStatus status = grpc_status(GrpcCode::Unavailable, failure.text());
  if (failure.causes.size() >= 2) status.source = failure.causes.back();
  return status;
}

}  // namespace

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
  for (auto& attempt : attempts_) attempt->abandon();
  attempts_.clear();
  auto report = std::move(first_connect_);
  first_connect_ = nullptr;
  report(fail(TransportFailure{{"the connect was cancelled"}}));
}

void Channel::start_attempt() {
  auto done = std::make_shared<const ConnectAttempt*>(nullptr);
  auto attempt = ConnectAttempt::start(strand_, connector_, [weak = weak_from_this(), done](ConnectAttempt::Opened opened) {
    if (auto self = weak.lock()) {
      self->attempt_done(*done, std::move(opened));
    } else if (opened) {
      (*opened)->close(kClosedText);
    }
  });
  *done = attempt.get();
  attempts_.push_back(std::move(attempt));
}

void Channel::attempt_done(const ConnectAttempt* attempt, ConnectAttempt::Opened opened) {
  const auto attempted_at = attempt ? attempt->started_at() : Clock::now();
  std::erase_if(attempts_, [attempt](const auto& held) { return held.get() == attempt; });
  if (closed_) {
    if (opened) (*opened)->close(kClosedText);
    return;
  }
  if (opened) {
    // A handshake proves little: a server that completes it and then
    // answers nothing is no better than one that refuses the connection.
    // The budget and the backoff stay as they are until an answer comes.
    const auto now = Clock::now();
    auto ledger = std::make_shared<ConnectionLedger>(std::move(*opened), attempted_at, now);
    admission_.opened(*ledger, now);
    connections_.push_back(ledger);
    // Called on the strand with what became of its streams, when a stream
    // may have become free, and once when it ends: each is a turn of the
    // pump. The connection owns the callback: the ledger, which owns the
    // connection, is held weakly.
    ledger->connection->set_on_report([weak = weak_from_this(), held = std::weak_ptr(ledger)](StreamReports reports) {
      auto self = weak.lock();
      auto taker = held.lock();
      if (self && taker) {
        self->take_reports(taker, std::move(reports));
        return;
      }
      for (auto& report : reports) {
        if (report.call) report.call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
      }
    });
    if (const auto again = admission_.weigh(*ledger, {}, now)) wake_at(*again);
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

void Channel::weigh(ConnectionLedger& ledger, Clock::time_point now) {
  if (const auto again = admission_.weigh(ledger, {}, now)) wake_at(*again);
  if (ReconnectPacing::outlook(ledger) != ReconnectPacing::Outlook::CostsNow) return;
  ledger.cost = true;
  last_failure_ = ledger.unanswered_status();
  pacing_.connection_cost(now, ledger.attempted_at);
}

void Channel::weigh_connections(Clock::time_point now) {
  for (auto& ledger : connections_) weigh(*ledger, now);
  // A settled connection has given all the evidence it will.
  std::erase_if(connections_, [](const Ledger& ledger) { return ledger->connection->settled(); });
}

bool Channel::stream_open_anywhere() const {
  return std::any_of(connections_.begin(), connections_.end(), [](const Ledger& ledger) { return ledger->may_answer(); });
}

void Channel::seek_connection() {
  const auto now = Clock::now();
  const auto usable = [](const Ledger& ledger) { return ledger->connection->usable(); };
  const bool any_usable = std::any_of(connections_.begin(), connections_.end(), usable);
  // Connections that take calls but for their server's limit of streams or
  // their acknowledgment: the calls wait for them.
  const bool all_at_quota = std::all_of(connections_.begin(), connections_.end(), [&](const Ledger& ledger) {
    return !usable(ledger) || Admission::at_quota(*ledger);
  });
  if (!all_at_quota) return;
  if (admission_.keep_few(now) && (pacing_.answered_since_cost() || attempts_.empty())) {
    // Connections keep few and are given about what they keep: the next
    // one opens without waiting for those given their share to go away
    // (docs/reconnects.md#admission), while fewer are taking calls or being
    // made than the connection budget has left, and more than one is made
    // at a time only while the server has answered since the last that
    // cost: a server that turns to keeping nothing sees no more
    // connections than one at a time would.
    const auto pending = attempts_.size() + static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), usable));
    if (pending < static_cast<std::size_t>(pacing_.budget())) {
      start_attempt();
      return;
    }
  }
  if (any_usable || !attempts_.empty()) return;  // the calls wait for them
  const int pending = static_cast<int>(std::count_if(connections_.begin(), connections_.end(), [](const Ledger& ledger) {
    return ReconnectPacing::outlook(*ledger) == ReconnectPacing::Outlook::MayCost;
  }));
  if (pacing_.may_attempt(now, pending)) {
    start_attempt();
  } else if (stream_open_anywhere()) {
    // A connection let go still has calls the server kept: its answer
    // would end the backoff at once. The calls wait for that, or for the
    // end of the step, within their deadlines. Held past the step's end by
    // a connection that may still cost, they wait for its next change,
    // which turns the pump.
    if (now < pacing_.step_ends()) wake_at(pacing_.step_ends());
  } else {
    // As the gRPC library does for calls that do not wait for a
    // connection while it backs off.
    waiting_.fail_all(last_failure_);
  }
}

}  // namespace revizer::client
