#pragma once

// How many calls a connection is given: every call it can take, unless
// recent connections kept only a few (then about what they kept, plus one,
// until its answers show that it takes more), or a connection turned calls
// away unread (then one at a time until its server acknowledges our
// SETTINGS, for a bounded time). The pattern lives here, each connection's
// share in its ledger. The rules: docs/reconnects.md#admission.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "revizer/client/channel/recent_window.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

struct ConnectionLedger;

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a connection held to one call waits for its server's
  // acknowledgment before it is let go as one that reads nothing.
  static constexpr std::chrono::seconds kAcknowledgmentBound{2};

  // What a connection is given, as admission judged it.
  struct Share {
    // The streams it may be given until it shows that it takes more (none:
    // no bound), and whether that bound was doubled already.
    std::optional<std::uint64_t> quota;
    bool doubled = false;
    // Held to one call at a time until its server acknowledges our SETTINGS.
    bool held_until_acknowledged = false;
    // Its entry among the connections that kept few, once it showed that.
    std::optional<std::size_t> kept_few_entry;
    std::uint64_t disowned_weighed = 0;  // of its disowned streams, those taken up
    bool stop_weighed = false;           // that it stopped was taken up
  };

  // Whether recent connections kept only a few of the calls they were given.
  bool keep_few(Clock::time_point now) const { return pattern_keep(now).has_value(); }
  // What a new connection is given.
  void opened(ConnectionLedger& ledger, Clock::time_point now) const;
  // Whether its connection may be given another call now.
  static bool admits(const ConnectionLedger& ledger);
  // Whether it admits no more calls until it shows that it takes more (not
  // for the server's limit of streams, nor its acknowledgment).
  static bool at_quota(const ConnectionLedger& ledger);

  // Takes up a connection's latest reports and state, and judges it anew:
  // whether it kept few, whether it took all it was given, its
  // acknowledgment's bound. When the judgement next depends on time alone,
  // when to weigh it again.
  std::optional<Clock::time_point> weigh(ConnectionLedger& ledger, const StreamReports& reports, Clock::time_point now);

 private:
  static bool remembered(const std::optional<Clock::time_point>& at, Clock::time_point now) {
    return at && now - *at < kRecentWindow;
  }
  // What the recent connections that kept few kept at the least, once two
  // of them did (none: no pattern).
  std::optional<std::uint64_t> pattern_keep(Clock::time_point now) const;

  // The latest connections that stopped having disowned more calls than
  // they kept: when, and how many each kept.
  struct KeptFew {
    std::optional<Clock::time_point> at;
    std::uint64_t kept = 0;
  };
  static constexpr std::size_t kKeptFewRemembered = 16;
  std::array<KeptFew, kKeptFewRemembered> kept_few_{};
  std::size_t next_kept_few_ = 0;
  std::optional<Clock::time_point> unread_at_;  // the latest connection that turned calls away unread
};

}  // namespace revizer::client
