#include "revizer/client/channel/connection_ledger.h"

#include <algorithm>

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {

void ConnectionLedger::take(const StreamReport& report) {
  using Fate = StreamReport::Fate;
  if (report.fate == Fate::Answered) {
    ++answers;
  } else if (report.fate == Fate::FailedByServer) {
    if (!failure) failure = report.failure.value_or(grpc_status(GrpcCode::Unavailable, "the server failed a call"));
  } else if (report.unprocessed() && report.stream_id >= 0) {
    ++unprocessed;  // one that never had a stream was never given
  }
}

std::uint64_t ConnectionLedger::seen_kept() const {
  // While it takes calls it may still hand back any it has not answered.
  if (connection->usable()) return answers;
  // Streams above the GOAWAY's last stream id may not be reported yet
  // (those still unsent go when the session next writes): none of them
  // counts. Client stream ids are 1, 3, 5...
  const auto at_or_below = (static_cast<std::uint64_t>(connection->last_stream_id()) + 1) / 2;
  return std::min(kept(), at_or_below);
}

ConnectionLedger::Outlook ConnectionLedger::outlook() const {
  if (cost || answers > 0 || connection->usable() || connection->ended_by_own_check()) return Outlook::Clear;
  if (!kept_a_call() || failure) return Outlook::CostsNow;
  return may_answer() ? Outlook::MayCost : Outlook::Clear;
}

common::GrpcStatus ConnectionLedger::unanswered_status() const {
  const std::string why = failure                        ? failure->message
                          : connection->close_status()   ? connection->close_status()->message
                                                         : "connection is going away";
  return grpc_status(GrpcCode::Unavailable, "the connection ended without answering a call: " + why);
}

}  // namespace revizer::client
