// The channel's calls: taken in, sent, abandoned, and the reports of what
// became of their streams.
#include "revizer/client/channel/channel.h"

#include <algorithm>
#include <utility>

#include "revizer/client/channel/resend_ladder.h"
#include "revizer/client/http2/grpc_protocol.h"
#include "schema/wire/message_limits.h"

namespace revizer::client {

Channel::Channel(asio::any_io_executor executor, Connector connector)
    : strand_(asio::make_strand(std::move(executor))),
      connector_(std::make_shared<const Connector>(std::move(connector))),
      pacing_(ConnectBackoff(backoff_base())),
      wake_timer_(strand_),
      deadline_timer_(strand_) {}

void Channel::close() {
  asio::post(strand_, [self = shared_from_this()] {
    if (self->closed_) return;
    self->closed_ = true;
    for (auto& attempt : self->attempts_) attempt->abandon();
    self->attempts_.clear();
    if (self->first_connect_) {
      auto report = std::move(self->first_connect_);
      self->first_connect_ = nullptr;
      report(fail(TransportFailure{{kClosedText}}));
    }
    self->waiting_.fail_all(grpc_status(GrpcCode::Unavailable, kClosedText));
    for (auto& ledger : self->connections_) ledger->connection->close(kClosedText);
    self->connections_.clear();
    self->deadline_timer_.cancel();
    self->wake_timer_.cancel();
  });
}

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
  if (waiting_.empty()) {
    // Nothing waits ahead of this call: open its stream now rather than
    // through a turn of the pump.
    if (const Ledger* ledger = connection_for_next()) {
      send(call, **ledger);
      return;
    }
  }
  waiting_.add(std::move(call));
  pump();
}

void Channel::send(const std::shared_ptr<UnaryCall>& call, ConnectionLedger& ledger) {
  if (call->send_order == 0) call->send_order = ++sends_;
  ledger.connection->submit(call);
}

void Channel::abandon(UnaryCall& call, const char* message, bool timed_out) {
  if (call.finished) return;
  call.finish(fail(grpc_status(GrpcCode::Cancelled, message)));
  // A waiting call stays where it is until the pump passes it.
  if (auto connection = call.connection.lock()) connection->reset(call, timed_out);
}

void Channel::take_reports(const Ledger& shared, StreamReports reports) {
  using Fate = StreamReport::Fate;
  ConnectionLedger& ledger = *shared;
  const auto now = Clock::now();
  // Every fact first: a hand-back is weighed knowing the failures of the
  // same read.
  bool answered = false;
  for (const auto& report : reports) {
    ledger.facts.take(report);
    if (report.pays) budget_.paid(now);
    if (report.fate != Fate::Answered) continue;
    answered = true;
    if (report.since_head) answer_times_.add(*report.since_head, now);
  }
  if (answered) pacing_.answered();
  if (const auto again = admission_.weigh(ledger, reports, now)) wake_at(*again);
  std::vector<std::shared_ptr<UnaryCall>> handed_back;
  for (auto& report : reports) {
    auto call = std::move(report.call);
    if (!call || call->finished) continue;
    if (closed_) {
      call->finish(fail(grpc_status(GrpcCode::Unavailable, kClosedText)));
      continue;
    }
    // Nobody read it: it goes again as if never sent, and a head that drew
    // on the budget gives its place back (admission bounds those heads,
    // docs/reconnects.md#admission).
    if (report.fate == Fate::Unread && call->drew_on_budget) budget_.give_back(*call->drew_on_budget, now);
    call->drew_on_budget.reset();
    if (goes_again(*call, report.fate)) handed_back.push_back(std::move(call));
  }
  waiting_.add_handed_back(std::move(handed_back));
  pump();
}

}  // namespace revizer::client
