#include "revizer/client/channel/admission.h"

#include <algorithm>
#include <climits>

#include "revizer/client/channel/connection_ledger.h"

namespace revizer::client {

void Admission::opened(ConnectionLedger& ledger, Clock::time_point now) const {
  ledger.share.held_until_acknowledged = remembered(unread_at_, now);
  if (const auto keep = pattern_keep(now)) ledger.share.quota = *keep + 1;
}

std::optional<std::uint64_t> Admission::pattern_keep(Clock::time_point now) const {
  // One connection that kept few may be a restart or a one-off: a pattern
  // takes two (docs/reconnects.md#connections-that-keep-few).
  std::optional<std::uint64_t> least;
  int count = 0;
  for (const auto& entry : kept_few_) {
    if (!remembered(entry.at, now)) continue;
    ++count;
    least = std::min(least.value_or(entry.kept), entry.kept);
  }
  return count >= 2 ? least : std::nullopt;
}

bool Admission::admits(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.share.held_until_acknowledged && !connection.settings_acknowledged()) return connection.open_streams() == 0;
  return !ledger.share.quota || ledger.kept() < *ledger.share.quota;
}

bool Admission::at_quota(const ConnectionLedger& ledger) {
  const Http2Connection& connection = *ledger.connection;
  if (ledger.share.held_until_acknowledged && !connection.settings_acknowledged()) return false;
  return ledger.share.quota && ledger.kept() >= *ledger.share.quota;
}

std::optional<Admission::Clock::time_point> Admission::weigh(ConnectionLedger& ledger, const StreamReports& reports,
                                                             Clock::time_point now) {
  Http2Connection& connection = *ledger.connection;
  Share& share = ledger.share;
  for (const auto& report : reports) {
    // A session out of stream ids, or a head that never went out, turned
    // nothing away.
    if (report.fate == StreamReport::Fate::Unread && report.head_out) unread_at_ = now;
  }
  // Its server acknowledged, or answered a call before it did: it reads.
  if (share.held_until_acknowledged && (connection.settings_acknowledged() || ledger.facts.answers > 0)) {
    share.held_until_acknowledged = false;
  }
  // It stopped having disowned more calls than it kept (one at least):
  // its entry among those that kept few, updated by a later GOAWAY.
  const std::uint64_t kept = ledger.kept();
  if (!connection.usable() && ledger.facts.disowned > share.disowned_weighed) {
    share.disowned_weighed = ledger.facts.disowned;
    if (kept > 0 && ledger.facts.disowned > kept) {
      if (!share.kept_few_entry) share.kept_few_entry = next_kept_few_++ % kKeptFewRemembered;
      kept_few_[*share.kept_few_entry] = {now, kept};
    }
  }
  // One that stopped having disowned nothing and kept more than the pattern
  // says refutes it (a server whose connections live short but keep all
  // they are given), once its last word is in: a GOAWAY that names its last
  // stream, or its end.
  const bool last_word = connection.closed() || (connection.goaway_received() && connection.last_stream_id() != INT32_MAX);
  if (!connection.usable() && last_word && !share.stop_weighed) {
    share.stop_weighed = true;
    const auto keep = pattern_keep(now);
    if (keep && ledger.facts.disowned == 0 && kept > *keep) kept_few_ = {};
  }
  // It kept all it was given, every one answered: it is given twice as
  // many, then everything.
  if (share.quota && kept >= *share.quota && ledger.facts.answers >= kept) {
    if (share.doubled) {
      share.quota.reset();
    } else {
      share.quota = 2 * kept;
      share.doubled = true;
    }
  }
  if (!share.held_until_acknowledged || !connection.usable()) return std::nullopt;
  const auto due = ledger.opened_at + kAcknowledgmentBound;
  if (now < due) return due;
  connection.retire("the server did not acknowledge the client's settings within 2 s");
  return std::nullopt;
}

}  // namespace revizer::client
