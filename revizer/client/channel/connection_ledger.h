#pragma once

// What the channel keeps of one connection: the facts its connection
// reported of its streams (StreamReport, docs/reconnects.md#facts), and
// beside them what each judgement noted of it: admission's share (the
// pattern, the acknowledgment), and whether it cost (the connection
// budget). The judgements themselves live in Admission and ReconnectPacing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/auth/grpc_status.h"
#include "revizer/client/channel/admission.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

// The facts of a connection's streams, as they were reported.
struct ConnectionFacts {
  std::uint64_t answers = 0;
  // Streams the server processed nothing of (StreamReport::unprocessed):
  // every other stream it was given, it kept.
  std::uint64_t unprocessed = 0;
  // Of them, those it disowned by a GOAWAY after their head went out.
  std::uint64_t disowned = 0;
  std::optional<common::GrpcStatus> failure;  // how the server failed the first kept call it failed
  // The latest of its streams to end was refused (docs/reconnects.md#refusals).
  bool latest_refused = false;

  void take(const StreamReport& report);
};

struct ConnectionLedger {
  using Clock = std::chrono::steady_clock;

  ConnectionLedger(std::shared_ptr<Http2Connection> connection, Clock::time_point attempted_at,
                   Clock::time_point opened_at)
      : connection(std::move(connection)), attempted_at(attempted_at), opened_at(opened_at) {}

  std::shared_ptr<Http2Connection> connection;
  Clock::time_point attempted_at;  // its attempt began
  Clock::time_point opened_at;     // its handshake completed
  ConnectionFacts facts;

  // The calls the server kept: those it took and did not hand back,
  // answered or not, ended by the client or not, failed or not.
  std::uint64_t kept() const { return connection->streams_opened() - facts.unprocessed; }
  // An answer may still come on it.
  bool may_answer() const { return connection->open_streams() > 0; }
  // What calls that fail for want of an answer report: "the connection
  // ended without answering a call: " and the server's failure, or why the
  // connection ended.
  common::GrpcStatus unanswered_status() const;

  // What the judgements noted of it.
  Admission::Share share;
  bool cost = false;  // it has cost (once at most)
};

}  // namespace revizer::client
