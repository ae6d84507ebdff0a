#pragma once

// What the channel knows of one connection: the facts its connection
// reported of its streams (StreamReport), and the judgements drawn from
// them, each written once here. The rules: docs/reconnects.md#judgements.

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/auth/grpc_status.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

struct ConnectionLedger {
  using Clock = std::chrono::steady_clock;

  ConnectionLedger(std::shared_ptr<Http2Connection> connection, Clock::time_point opened_at)
      : connection(std::move(connection)), opened_at(opened_at) {}

  std::shared_ptr<Http2Connection> connection;
  Clock::time_point opened_at;
  bool opened_while_answered = false;  // the server had answered since the last connection cost

  // The facts.
  std::uint64_t answers = 0;
  // Streams the server processed nothing of (StreamReport::unprocessed):
  // every other stream it was given, it kept.
  std::uint64_t unprocessed = 0;
  // Of them, those handed back above a GOAWAY's last stream id after their
  // head went out.
  std::uint64_t disowned = 0;
  std::optional<Clock::time_point> last_hand_back_at;  // of a stream whose head went out
  // How long after its head went out the lowest stream it disowned was
  // handed back: how late the server decided on the first call it did not
  // keep.
  std::chrono::nanoseconds decided_after{};
  std::optional<common::GrpcStatus> failure;  // how the server failed the first kept call it failed
  // The latest of its streams to end was refused: it sheds load, and is
  // given calls only when no other connection takes them
  // (docs/reconnects.md#resends).
  bool refusing = false;
  bool cost = false;  // it has cost (once at most)

  // Takes one report; for a stream handed back after the server answered
  // a probe behind its head, how long after (the server decides late).
  std::optional<std::chrono::nanoseconds> take(const StreamReport& report, Clock::time_point now);

  // The calls the server kept: those it took and did not hand back,
  // answered or not, ended by the client or not, failed or not.
  std::uint64_t kept() const { return connection->streams_opened() - unprocessed; }
  bool kept_a_call() const { return kept() > 0; }
  // The calls it was seen to keep and has not failed since
  // (docs/reconnects.md#kept-calls): answered, or at or below the stream
  // the server last vouched for (its GOAWAY's last stream id once it
  // stopped; before that an evidence probe answered after their heads at least
  // `settle` before `now`, for no more streams than admission's pattern
  // says it keeps), less those it has since refused, disowned or failed.
  std::uint64_t seen_kept(Clock::time_point now, std::chrono::nanoseconds settle) const;
  // When a probe answered already vouches for more than it does now, once
  // it has settled (none: no such probe).
  std::optional<Clock::time_point> next_settled(Clock::time_point now, std::chrono::nanoseconds settle) const;
  std::uint64_t paid_in = 0;  // of them, paid into the resend budget
  // Its word holds for the calls it handed back (docs/reconnects.md#word).
  bool vouches() const { return answers > 0 || (kept_a_call() && !failure); }

  // Whether it costs (docs/reconnects.md#cost): not (yet), now, or maybe
  // later (let go with calls open that the server kept: it may still fail
  // one, or answer).
  enum class Outlook : std::uint8_t { Clear, CostsNow, MayCost };
  Outlook outlook() const;
  // An answer may still come on it.
  bool may_answer() const { return connection->open_streams() > 0; }

  // What calls that fail for want of an answer report: "the connection
  // ended without answering a call: " and the server's failure, or why the
  // connection ended.
  common::GrpcStatus unanswered_status() const;

  // Admission's judgement of this connection (admission.h): the streams it
  // may be given until it shows that it takes more (none: no bound), and
  // whether it is held to one call at a time until its server acknowledges
  // our SETTINGS.
  std::optional<std::uint64_t> quota;
  // With a quota: the streams it is taken to keep (the pattern's, or as
  // many as it has shown it keeps), for which a probe vouches at once.
  std::optional<std::uint64_t> vouched_keep;
  // When the probe of its first proof went (admission.cpp).
  std::optional<Clock::time_point> first_proof_ping_at;
  bool held_until_acknowledged = false;
  std::uint64_t disowned_weighed = 0;  // of `disowned`, those admission has taken up
  bool stop_weighed = false;           // admission has taken up that it stopped

 private:
  // The stream the server last vouched for (0: none).
  std::int32_t vouched_through(Clock::time_point now, std::chrono::nanoseconds settle) const;
  // The most streams a probe may vouch for at once: on a connection held to a quota,
  // no more than the pattern says it keeps.
  std::int32_t ping_may_vouch_through() const;
  // Streams refused, disowned or failed, by id, the lowest forgotten (and
  // counted as below any stream vouched for) beyond kRetractedKept.
  static constexpr std::size_t kRetractedKept = 4096;
  void retract(std::int32_t stream_id);
  std::uint64_t retracted_through(std::int32_t stream_id) const;
  std::vector<std::int32_t> retracted_;
  std::uint64_t retracted_forgotten_ = 0;
  std::int32_t lowest_disowned_ = INT32_MAX;
};

}  // namespace revizer::client
