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
      lowest_ended_by_client = std::min(lowest_ended_by_client.value_or(report.stream_id), report.stream_id);
      break;
    case Fate::FailedByServer:
      if (!failure) failure = report.failure.value_or(grpc_status(GrpcCode::Unavailable, "the server failed a call"));
      break;
    case Fate::Refused:
    case Fate::Disowned:
    case Fate::Unread:
      if (report.stream_id >= 0) ++handed_back;  // one that never had a stream was never given
      break;
  }
}

bool ConnectionLedger::kept_a_call() const {
  // Its open streams are kept: it is let go (GOAWAY, or its writes failed)
  // when this is asked. A stream the client ended stays kept unless a later
  // GOAWAY disowned it.
  return answers > 0 || connection->open_streams() > 0 || failure ||
         (lowest_ended_by_client && *lowest_ended_by_client <= connection->last_stream_id());
}

bool ConnectionLedger::costs_now() const {
  if (cost || answers > 0 || connection->usable() || connection->ended_by_own_check()) return false;
  return !kept_a_call() || failure;
}

bool ConnectionLedger::may_still_cost() const {
  return !cost && answers == 0 && !connection->usable() && connection->open_streams() > 0 &&
         !connection->ended_by_own_check();
}

bool ConnectionLedger::took_all_given(std::chrono::steady_clock::time_point now, std::chrono::milliseconds wait) const {
  if (!connection->usable()) return false;
  return answers >= connection->streams_opened() || (read_all_at && now >= *read_all_at + wait);
}

common::GrpcStatus ConnectionLedger::unanswered_status() const {
  const std::string why = failure                        ? failure->message
                          : connection->close_status()   ? connection->close_status()->message
                                                         : "connection is going away";
  return grpc_status(GrpcCode::Unavailable, "the connection ended without answering a call: " + why);
}

}  // namespace revizer::client
