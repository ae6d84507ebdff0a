#pragma once

// What the channel knows of one connection: the facts its connection
// reported of its streams (StreamReport), and the judgements drawn from
// them, each written once here. The rules: docs/reconnects.md#judgements.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/auth/grpc_status.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/stream_report.h"

namespace revizer::client {

struct ConnectionLedger {
  explicit ConnectionLedger(std::shared_ptr<Http2Connection> connection) : connection(std::move(connection)) {}

  std::shared_ptr<Http2Connection> connection;

  // The facts.
  std::uint64_t answers = 0;
  // Streams the server processed nothing of (StreamReport::unprocessed):
  // every other stream it was given, it kept.
  std::uint64_t unprocessed = 0;
  std::optional<common::GrpcStatus> failure;  // how the server failed the first kept call it failed
  bool cost = false;  // it has cost (once at most)

  void take(const StreamReport& report);

  // The calls the server kept: those it took and did not hand back,
  // answered or not, ended by the client or not.
  std::uint64_t kept() const { return connection->streams_opened() - unprocessed; }
  bool kept_a_call() const { return kept() > 0; }
  // The calls it is seen to have kept (docs/reconnects.md#resend-budget):
  // while it takes calls, those answered; every kept one at or below its
  // GOAWAY's last stream id once it has stopped.
  std::uint64_t seen_kept() const;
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
};

}  // namespace revizer::client
