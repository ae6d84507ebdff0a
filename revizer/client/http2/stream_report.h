#pragma once

// What became of the streams a connection was given, as the connection
// reports it to its owner (the fates: docs/reconnects.md#stream-fates). The
// connection only says what happened; the channel keeps the ledger and
// draws the conclusions (channel/connection_ledger.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/auth/grpc_status.h"

namespace revizer::client {

struct UnaryCall;

struct StreamReport {
  enum class Fate : std::uint8_t {
    // A response head on a stream the server kept, the call open or ended.
    Answered,
    // The client reset the stream (its deadline, or a cancel).
    EndedByClient,
    // The server failed a stream it kept before answering it.
    FailedByServer,
    // Not an end: a GOAWAY that names a last stream id (not 2^31-1) at or
    // above the stream, open and unanswered, kept it.
    Kept,
    // Handed back unprocessed, `call` to go again: reset with
    // REFUSED_STREAM...
    Refused,
    // ... closed by a GOAWAY above its last stream id after its head went
    // out (one the client had ended is reported so too, without its
    // call)...
    Disowned,
    // ... or never read by the server: turned away unread, its head never
    // went out, or it never had a stream.
    Unread,
  };

  Fate fate;
  std::int32_t stream_id = -1;  // -1: the call never had a stream
  std::shared_ptr<UnaryCall> call = nullptr;       // the call handed back
  std::optional<common::GrpcStatus> failure = std::nullopt;  // FailedByServer: what the call ended with
  // Answered: the time from its request head going out to its answer's
  // head (none for a late answer, whose call is gone).
  std::optional<std::chrono::nanoseconds> since_head = std::nullopt;
  // Handed back: whether its head had gone out (for Unread: the server
  // turned the connection away unread, rather than nobody sent it).
  bool head_out = false;
  // Answered or Kept: the first time its call was answered or kept, which
  // pays into the resend budget once per call.
  bool pays = false;

  // The server processed nothing of the stream: it never kept it.
  bool unprocessed() const { return fate >= Fate::Refused; }
};

using StreamReports = std::vector<StreamReport>;

}  // namespace revizer::client
