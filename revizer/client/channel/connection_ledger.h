#pragma once

// What the channel knows of one connection: the facts the connection
// reported of its streams (StreamReport) and its state, and the judgements
// drawn from them, each in one place: whether it kept a call, whether it
// costs, whether its word holds, and its allowance. The rules are in
// docs/reconnects.md (#kept-calls, #cost, #word, #admission).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/auth/grpc_status.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

struct ConnectionLedger {
  ConnectionLedger(std::shared_ptr<Http2Connection> connection, std::uint64_t allowance,
                   bool one_until_acknowledged = false)
      : connection(std::move(connection)), allowance(allowance), took_one(!one_until_acknowledged) {}

  std::shared_ptr<Http2Connection> connection;

  // The facts.
  std::uint64_t answers = 0;
  std::uint64_t handed_back = 0;  // streams that went back unprocessed (refused, disowned, unread)
  std::optional<std::int32_t> lowest_ended_by_client;
  std::optional<common::GrpcStatus> failure;  // how the server failed the first kept call it failed
  bool cost = false;  // it has cost (once at most)

  // Admission: the streams it may be given; once it was given them with
  // calls waiting, the PING sent then (0: none yet) and when its answer came.
  std::uint64_t allowance;
  // Its whole allowance applies (else one call until its server
  // acknowledges our SETTINGS): it was given so, or it showed it took all
  // it was given while allowed one.
  bool took_one;
  std::uint64_t proof_ping = 0;
  std::optional<std::chrono::steady_clock::time_point> read_all_at;

  void take(const StreamReport& report);

  bool kept_a_call() const;
  // The calls the server kept, as Admission counts them: given less those
  // handed back so far (docs/reconnects.md#kept-calls).
  std::uint64_t kept() const { return connection->streams_opened() - handed_back; }
  // Its word holds (docs/reconnects.md#word).
  bool vouches() const { return answers > 0 || (kept_a_call() && !failure); }
  // It costs now (docs/reconnects.md#cost).
  bool costs_now() const;
  // Let go with calls open that the server kept: it may still fail one and
  // cost, or answer one.
  bool may_still_cost() const;
  // The calls it may be given now: its allowance, or one while it is held
  // to one until its server acknowledges our SETTINGS (Admission).
  std::uint64_t limit() const { return took_one || connection->settings_acknowledged() ? allowance : 1; }
  bool admits_another() const { return connection->streams_opened() < limit(); }
  // Whether it has shown, by `now`, that it takes every call it was given:
  // all of them answered, or still taking calls `wait` after the server
  // answered the PING sent after them (it had read them all by then).
  bool took_all_given(std::chrono::steady_clock::time_point now, std::chrono::milliseconds wait) const;
  // What calls that fail for want of an answer report: "the connection
  // ended without answering a call: " and the server's failure, or why the
  // connection ended.
  common::GrpcStatus unanswered_status() const;
};

}  // namespace revizer::client
