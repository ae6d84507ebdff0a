#include "revizer/client/channel/admission.h"

#include <algorithm>
#include <climits>

namespace revizer::client {

void Admission::opened(ConnectionLedger& ledger, Clock::time_point now) const {
  ledger.held_until_acknowledged = remembered(unread_at_, now);
  const auto keep = pattern_keep(now);
  if (!keep) return;
  ledger.vouched_keep = *keep;
  ledger.quota = *keep + 1;
}

std::optional<std::uint64_t> Admission::pattern_keep(Clock::time_point now) const {
  std::optional<std::uint64_t> least;
  for (const auto& hand_back : hand_backs_) {
    if (remembered(hand_back.at, now)) least = std::min(least.value_or(hand_back.kept), hand_back.kept);
  }
  return least;
}

bool Admission::admits(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.held_until_acknowledged && !connection.settings_acknowledged()) return connection.open_streams() == 0;
  return !ledger.quota || ledger.kept() < *ledger.quota;
}

bool Admission::at_quota(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.held_until_acknowledged && !connection.settings_acknowledged()) return false;
  return ledger.quota && ledger.kept() >= *ledger.quota;
}

std::optional<Admission::Clock::time_point> Admission::weigh(ConnectionLedger& ledger, const StreamReports& reports,
                                                             Clock::time_point now, std::chrono::nanoseconds settle) {
  Http2Connection& connection = *ledger.connection;
  for (const auto& report : reports) {
    // A session out of stream ids, or a head that never went out, turned
    // nothing away.
    if (report.fate == StreamReport::Fate::Unread && report.head_out) unread_at_ = now;
  }
  // Its server acknowledged, or kept a call before it did: it reads.
  if (ledger.held_until_acknowledged && (connection.settings_acknowledged() || ledger.answers > 0)) {
    ledger.held_until_acknowledged = false;
  }
  if (!connection.usable() && ledger.disowned > ledger.disowned_weighed) {
    ledger.disowned_weighed = ledger.disowned;
    take_hand_back(ledger, ledger.seen_kept(now, settle), now);
  }
  // A connection that stopped having handed back nothing and kept more
  // than the pattern says refutes it (a server whose connections live short
  // but keep all they are given), once its last word is in: a GOAWAY that
  // names its last stream, or its end.
  const bool last_word = connection.closed() || (connection.goaway_received() && connection.last_stream_id() != INT32_MAX);
  if (!connection.usable() && last_word && !ledger.stop_weighed) {
    ledger.stop_weighed = true;
    const auto keep = pattern_keep(now);
    if (keep && ledger.disowned == 0 && ledger.seen_kept(now, settle) > *keep) hand_backs_ = {};
  }
  std::optional<Clock::time_point> again;
  if (ledger.held_until_acknowledged && connection.usable()) {
    const auto due = ledger.opened_at + kAcknowledgmentBound;
    if (now >= due) {
      connection.retire("the server did not acknowledge the client's settings within 2 s");
    } else {
      again = due;
    }
  }
  if (ledger.quota && connection.usable()) {
    const auto proven = prove(ledger, now, settle);
    if (proven && *proven <= now) {
      // It kept all it was given: it is given twice as many, and once it
      // has kept those too, what the resend budget lets go. The next
      // connections start from the pattern still, until a hand-back sets it
      // anew or a connection refutes it.
      if (*ledger.quota == *ledger.vouched_keep + 1) {
        ledger.vouched_keep = ledger.kept();
        ledger.quota = 2 * *ledger.vouched_keep;
        // Shown by answers, it is shown from now on.
        const auto& acknowledged = connection.acknowledged();
        ledger.first_proof_ping_at = acknowledged.empty() ? now : acknowledged.back().sent_at;
      } else {
        ledger.quota.reset();
        ledger.vouched_keep.reset();
      }
    } else if (proven) {
      again = std::min(again.value_or(*proven), *proven);
    }
  }
  return again;
}

void Admission::take_hand_back(const ConnectionLedger& ledger, std::uint64_t kept, Clock::time_point now) {
  // Handing back no more than it kept is no pattern: a one-off (an idle
  // timeout racing a call), or a connection that kept none (the connection
  // budget paces those).
  if (kept == 0 || ledger.disowned <= kept) return;
  hand_backs_[next_hand_back_++ % kHandBacksKept] = {now, kept};
  if (!remembered(slowest_decision_at_, now) || ledger.decided_after >= slowest_decision_) {
    slowest_decision_ = ledger.decided_after;
    slowest_decision_at_ = now;
  }
}

std::optional<Admission::Clock::time_point> Admission::prove(const ConnectionLedger& ledger, Clock::time_point now,
                                                             std::chrono::nanoseconds settle) const {
  const Http2Connection& connection = *ledger.connection;
  // Calls it refused it was not given (docs/reconnects.md#connections-that-keep-few).
  if (ledger.kept() < *ledger.quota) return std::nullopt;  // not given all it may take yet
  // Every call it was given answered: a connection still taking calls has
  // handed none back but those it refused.
  if (ledger.answers >= ledger.kept()) return now;
  const std::uint64_t given = connection.streams_opened();
  // An evidence probe sent after every head it was given, answered with
  // nothing handed back since it went.
  const auto last_given = static_cast<std::int32_t>(2 * given - 1);
  const auto& acknowledged = connection.acknowledged();
  if (acknowledged.empty() || acknowledged.back().through < last_given) return std::nullopt;
  const auto& acked = acknowledged.back();
  if (ledger.last_hand_back_at && *ledger.last_hand_back_at >= acked.sent_at) return std::nullopt;
  // The first proof doubles what it is given: it waits only for the answer
  // to settle. The second lifts the bound: it waits too until as long as
  // the pattern's servers took to decide has passed since the first
  // proof's probe went, with nothing handed back meanwhile (a server that
  // decides late hands calls back before everything goes to it).
  if (*ledger.quota == *ledger.vouched_keep + 1) return acked.acked_at + settle;
  const auto since = ledger.first_proof_ping_at.value_or(acked.sent_at);
  if (ledger.last_hand_back_at && *ledger.last_hand_back_at >= since) return std::nullopt;
  const auto decided = remembered(slowest_decision_at_, now) ? slowest_decision_ : std::chrono::nanoseconds{};
  return std::max(acked.acked_at + settle, since + decided);
}

}  // namespace revizer::client
