#include "revizer/client/channel/connection_ledger.h"

#include <algorithm>
#include <climits>

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {

std::optional<std::chrono::nanoseconds> ConnectionLedger::take(const StreamReport& report, Clock::time_point now) {
  using Fate = StreamReport::Fate;
  if (report.fate == Fate::Answered) {
    ++answers;
    refusing = false;
    return std::nullopt;
  }
  if (report.fate == Fate::Refused) refusing = true;
  if (report.fate == Fate::FailedByServer) {
    if (!failure) failure = report.failure.value_or(grpc_status(GrpcCode::Unavailable, "the server failed a call"));
    if (report.stream_id >= 0) retract(report.stream_id);
    return std::nullopt;
  }
  if (!report.unprocessed() || report.stream_id < 0) return std::nullopt;  // one that never had a stream was never given
  ++unprocessed;
  retract(report.stream_id);
  if (!report.head_out) return std::nullopt;
  if (report.fate == Fate::Disowned) {
    ++disowned;
    if (report.stream_id < lowest_disowned_ && report.since_head) {
      lowest_disowned_ = report.stream_id;
      decided_after = *report.since_head;
    }
  }
  last_hand_back_at = now;
  // Handed back after the server answered a probe behind its head: it
  // decides later than it answers probes.
  for (const auto& acked : connection->acknowledged()) {
    if (acked.through >= report.stream_id) return now - acked.acked_at;
  }
  return std::nullopt;
}

void ConnectionLedger::retract(std::int32_t stream_id) {
  // Ids come mostly in order: the insertion is at or near the end.
  retracted_.insert(std::upper_bound(retracted_.begin(), retracted_.end(), stream_id), stream_id);
  if (retracted_.size() > kRetractedKept) {
    const std::size_t forget = kRetractedKept / 4;
    retracted_.erase(retracted_.begin(), retracted_.begin() + static_cast<std::ptrdiff_t>(forget));
    retracted_forgotten_ += forget;
  }
}

std::uint64_t ConnectionLedger::retracted_through(std::int32_t stream_id) const {
  const auto at_or_below = std::upper_bound(retracted_.begin(), retracted_.end(), stream_id) - retracted_.begin();
  return retracted_forgotten_ + static_cast<std::uint64_t>(at_or_below);
}

std::int32_t ConnectionLedger::ping_may_vouch_through() const {
  // On a connection held to a quota (its server keeps a few calls per
  // connection) a probe vouches at once for no more streams than it is taken
  // to keep: the probe beyond them may still be handed back.
  if (!vouched_keep) return INT32_MAX;
  return 2 * static_cast<std::int32_t>(*vouched_keep) - 1;
}

std::int32_t ConnectionLedger::vouched_through(Clock::time_point now, std::chrono::nanoseconds settle) const {
  // A GOAWAY's last stream id is the server's word once it has stopped,
  // unless it is 2^31-1: the first GOAWAY of a graceful shutdown, after
  // which nothing is vouched for until the second says what it kept
  // (RFC 9113 §6.8), whatever probes it answered before.
  const std::int32_t last = connection->last_stream_id();
  if (connection->goaway_received()) return last != INT32_MAX ? last : 0;
  // An acknowledgment vouches once it has settled; within what a
  // connection held to a quota is taken to keep, at once.
  std::int32_t through = 0;
  for (const auto& acked : connection->acknowledged()) {
    if (acked.acked_at + settle <= now) {
      through = acked.through;
    } else if (vouched_keep) {
      through = std::max(through, std::min(acked.through, ping_may_vouch_through()));
    }
  }
  return through;
}

std::optional<ConnectionLedger::Clock::time_point> ConnectionLedger::next_settled(Clock::time_point now,
                                                                                 std::chrono::nanoseconds settle) const {
  if (!connection->usable()) return std::nullopt;
  const std::int32_t through = vouched_through(now, settle);
  for (const auto& acked : connection->acknowledged()) {
    if (acked.acked_at + settle > now && acked.through > through) return acked.acked_at + settle;
  }
  return std::nullopt;
}

std::uint64_t ConnectionLedger::seen_kept(Clock::time_point now, std::chrono::nanoseconds settle) const {
  const std::int32_t through = vouched_through(now, settle);
  // Client stream ids are 1, 3, 5...
  const std::uint64_t opened =
      std::min(connection->streams_opened(), (static_cast<std::uint64_t>(std::max(through, 0)) + 1) / 2);
  const std::uint64_t retracted = retracted_through(through);
  const std::uint64_t vouched = opened > retracted ? opened - retracted : 0;
  // Answers may lie on either side of that stream: each count alone is a
  // count of calls kept.
  return std::max(answers, vouched);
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
