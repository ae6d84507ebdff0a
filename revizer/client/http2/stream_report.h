#pragma once

// What became of the streams a connection was given, as the connection
// reports it to its owner. The connection only says what happened; the
// channel keeps the ledger and draws the conclusions (channel/connection_ledger.h).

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
    // A response head decoded on a stream the server kept (at or below its
    // GOAWAY's last stream id), whether the call was still open or the
    // client had already ended it.
    Answered,
    // The client reset the stream (its deadline, or a cancel).
    EndedByClient,
    // The server failed a stream it kept: reset it before an answer, sent a
    // head that is no valid answer, broke the protocol under it, or ended
    // the connection with it open.
    FailedByServer,
    // Handed back, the server having processed nothing of it (`call` goes
    // again): refused by the server itself (REFUSED_STREAM)...
    Refused,
    // ... above its GOAWAY's last stream id, or still unsent at the GOAWAY
    // (a stream the client had ended already is reported so too, without
    // its call: the server never kept it)...
    Disowned,
    // ... or never read: above a first GOAWAY that kept nothing and came
    // before the server acknowledged our SETTINGS, or never given a stream.
    Unread,
  };

  Fate fate;
  std::int32_t stream_id = -1;  // -1: the call never had a stream
  std::shared_ptr<UnaryCall> call = nullptr;       // the call handed back
  std::optional<common::GrpcStatus> failure = std::nullopt;  // FailedByServer: what the call ended with
  // Answered or Disowned: how long after its request went out the server
  // answered it, or handed it back (none for a stream the client had ended).
  std::optional<std::chrono::nanoseconds> since_sent = std::nullopt;

  // The server processed nothing of the stream: it never kept it.
  bool unprocessed() const { return fate >= Fate::Refused; }
};

using StreamReports = std::vector<StreamReport>;

}  // namespace revizer::client
