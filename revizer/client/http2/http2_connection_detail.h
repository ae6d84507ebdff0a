#pragma once

// What the parts of Http2Connection (http2_connection.cpp, http2_session.cpp,
// http2_writes.cpp, http2_liveness.cpp) share and nothing else needs.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/auth/grpc_status.h"
#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client::http2_detail {

// Frames are taken from the session into the outgoing buffer while a write
// is under way, so that its queue of unsent requests stays empty (a reset
// of an unsent request searches that queue). Beyond this many unwritten
// bytes, or a write that has moved no byte for kStallTime, the peer is not
// reading: no new stream opens here until the writes drain. A healthy peer
// empties a socket buffer within milliseconds, so a second without progress
// is not a slow link but a stalled one; and 1 MiB is many calls' worth of
// frames while keeping the connection's memory flat.
inline constexpr std::size_t kStallBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kStallTime{1000};

// The status of calls whose connection was lost: `what` happened, and the
// innermost cause (the system's or TLS's text, or our own check's) is its
// source.
inline common::GrpcStatus lost_status(std::string what, std::string cause) {
  common::GrpcStatus status = grpc_status(GrpcCode::Unavailable, std::move(what));
  status.source = std::move(cause);
  return status;
}

}  // namespace revizer::client::http2_detail
