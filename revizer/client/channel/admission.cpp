#include "revizer/client/channel/admission.h"

#include <algorithm>

namespace revizer::client {

void Admission::opened(ConnectionLedger& ledger, Clock::time_point now) const {
  ledger.held_until_acknowledged = remembered(unread_at_, now);
  if (remembered(pattern_at_, now)) ledger.quota = pattern_kept_ + 1;
}

bool Admission::admits(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.held_until_acknowledged && !connection.settings_acknowledged()) return connection.open_streams() == 0;
  return !ledger.quota || connection.streams_opened() < *ledger.quota;
}

bool Admission::at_quota(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.held_until_acknowledged && !connection.settings_acknowledged()) return false;
  return ledger.quota && connection.streams_opened() >= *ledger.quota;
}

std::optional<Admission::Clock::time_point> Admission::weigh(ConnectionLedger& ledger, const StreamReports& reports,
                                                             Clock::time_point now) {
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
    take_hand_back(ledger, now);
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
    const auto proven = prove(ledger, now);
    if (proven && *proven <= now) {
      ledger.quota.reset();
      pattern_at_.reset();  // this server keeps more than the pattern said
    } else if (proven) {
      again = std::min(again.value_or(*proven), *proven);
    }
  }
  return again;
}

void Admission::take_hand_back(const ConnectionLedger& ledger, Clock::time_point now) {
  const std::uint64_t kept = ledger.seen_kept();
  // Handing back no more than it kept is no pattern: a one-off (an idle
  // timeout racing a call), or a connection that kept none (the connection
  // budget paces those).
  if (kept == 0 || ledger.disowned <= kept) return;
  if (!remembered(pattern_at_, now)) slowest_hand_back_ = {};
  pattern_at_ = now;
  pattern_kept_ = kept;
  slowest_hand_back_ = std::max(slowest_hand_back_, ledger.slowest_hand_back);
}

std::optional<Admission::Clock::time_point> Admission::prove(ConnectionLedger& ledger, Clock::time_point now) const {
  const Http2Connection& connection = *ledger.connection;
  const std::uint64_t given = connection.streams_opened();
  if (given < *ledger.quota) return std::nullopt;  // not given all it may take yet
  // Every call it was given answered, none handed back.
  if (!ledger.last_hand_back_at && ledger.answers >= given) return now;
  // A PING sent after every head it was given, acknowledged with nothing
  // handed back since it went; and still nothing handed back once as long
  // as the slowest hand-back of the pattern has passed since (a server
  // that decides late hands calls back before it is given more).
  const auto last_given = static_cast<std::int32_t>(2 * given - 1);
  if (connection.acked_through() < last_given) return std::nullopt;
  const auto sent_at = connection.acked_ping_sent_at();
  if (ledger.last_hand_back_at && *ledger.last_hand_back_at >= sent_at) return std::nullopt;
  return sent_at + slowest_hand_back_;
}

}  // namespace revizer::client
