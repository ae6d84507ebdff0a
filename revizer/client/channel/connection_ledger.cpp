/*
 * Folds each stream's report into its connection's facts, and builds the status that calls left
 * unanswered report.
 */
#include "revizer/client/channel/connection_ledger.h"

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {

void ConnectionFacts::take(const StreamReport& report) {
  using Fate = StreamReport::Fate;
  if (report.fate == Fate::Answered) {
    ++answers;
    // An answer clears a refusal: only the latest stream to end decides whether the connection
    // counts as refusing.
    latest_refused = false;
    return;
  }
  if (report.fate == Fate::Refused) latest_refused = true;
  // Only the first server failure is kept; a report without one gets a generic Unavailable status.
  if (report.fate == Fate::FailedByServer && !failure) {
    failure = report.failure.value_or(grpc_status(GrpcCode::Unavailable, "the server failed a call"));
  }
  // One that never had a stream was never given.
  if (!report.unprocessed() || report.stream_id < 0) return;
  ++unprocessed;
  if (report.fate == Fate::Disowned && report.head_out) ++disowned;
}

common::GrpcStatus ConnectionLedger::unanswered_status() const {
  // The server's recorded failure comes first, then the connection's close status, then a fixed
  // text.
  const std::string why = facts.failure                  ? facts.failure->message
                          : connection->close_status()   ? connection->close_status()->message
                                                         : "connection is going away";
  return grpc_status(GrpcCode::Unavailable, "the connection ended without answering a call: " + why);
}

}  // namespace revizer::client
