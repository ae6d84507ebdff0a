#pragma once

// How many calls a connection is given: every call it can take, unless
// recent connections kept only a few (then about what they kept, plus one,
// until it shows that it takes more), or a connection turned calls away
// unread (then one at a time until its server acknowledges our SETTINGS,
// for a bounded time). The state of the pattern lives here, that of each
// connection in its ledger. The rules: docs/reconnects.md#admission.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "revizer/client/channel/connection_ledger.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a connection's hand-back, or its turning calls away unread,
  // is remembered: the resend budget's window.
  static constexpr std::chrono::seconds kMemory{10};
  // How long a connection held to one call waits for its server's
  // acknowledgment before it is let go as one that reads nothing.
  static constexpr std::chrono::seconds kAcknowledgmentBound{2};

  // Whether recent connections kept only a few of the calls they were
  // given (a pattern is remembered).
  bool keep_few(Clock::time_point now) const { return pattern_keep(now).has_value(); }
  // What a new connection is given.
  void opened(ConnectionLedger& ledger, Clock::time_point now) const;
  // Whether its connection may be given another call now.
  static bool admits(const ConnectionLedger& ledger);
  // Whether it admits no more calls for want of showing that it takes
  // more (not for the server's limit of streams, nor its acknowledgment).
  static bool at_quota(const ConnectionLedger& ledger);

  // Takes up the evidence of a connection's latest reports and state, and
  // judges it anew: its hand-back, its proof, its acknowledgment's bound.
  // `settle`: how long a probe's answer must stand before it vouches
  // (ConnectionLedger::seen_kept). When the judgement next depends on time
  // alone, when to weigh it again.
  std::optional<Clock::time_point> weigh(ConnectionLedger& ledger, const StreamReports& reports,
                                         Clock::time_point now, std::chrono::nanoseconds settle);

 private:
  bool remembered(const std::optional<Clock::time_point>& at, Clock::time_point now) const {
    return at && now - *at < kMemory;
  }
  // A connection that stopped having handed back more calls than it kept.
  void take_hand_back(const ConnectionLedger& ledger, std::uint64_t kept, Clock::time_point now);
  // Whether a connection held at its quota has shown it takes more; or when
  // it will have, if nothing changes meanwhile.
  std::optional<Clock::time_point> prove(const ConnectionLedger& ledger, Clock::time_point now,
                                         std::chrono::nanoseconds settle) const;

  // What recent connections that handed back more than they kept kept at
  // the least (none: no such connection lately).
  std::optional<std::uint64_t> pattern_keep(Clock::time_point now) const;

  // The latest connections that handed back more than they kept: when, and
  // how many each kept.
  struct HandBack {
    std::optional<Clock::time_point> at;
    std::uint64_t kept = 0;
  };
  static constexpr std::size_t kHandBacksKept = 16;
  std::array<HandBack, kHandBacksKept> hand_backs_{};
  std::size_t next_hand_back_ = 0;
  // The latest of them decided this late on the first call it did not
  // keep, at the most: a connection is given everything only once that
  // long has passed since it first showed that it keeps what it is given.
  std::chrono::nanoseconds slowest_decision_{};
  std::optional<Clock::time_point> slowest_decision_at_;
  std::optional<Clock::time_point> unread_at_;  // the latest connection that turned calls away unread
};

}  // namespace revizer::client
