#include "revizer/client/channel/connection_ledger.h"

#include <algorithm>

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {

void ConnectionLedger::take(const StreamReport& report) {
  using Fate = StreamReport::Fate;
  switch (report.fate) {
    case Fate::Answered:
      ++answers;
      break;
    case Fate::EndedByClient:
      break;
    case Fate::FailedByServer:
      if (!failure) failure = report.failure.value_or(grpc_status(GrpcCode::Unavailable, "the server failed a call"));
      break;
    case Fate::Refused:
    case Fate::Disowned:
    case Fate::Unread:
      if (report.stream_id < 0) break;  // one that never had a stream was never given
      ++unprocessed;
      if (report.fate != Fate::Disowned) break;
      ++disowned;
      slowest_hand_back = std::max(slowest_hand_back, report.since_sent.value_or(std::chrono::nanoseconds{}));
      break;
  }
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
