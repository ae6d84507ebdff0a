// The connection's liveness: PINGs when a timed-out call's connection has
// been silent, and the progress watch over requests that cannot go out.
#include <nghttp2/nghttp2.h>

#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/http2_connection_detail.h"

namespace revizer::client {
namespace {

using http2_detail::lost_status;

std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

void Http2Connection::check_liveness(const UnaryCall& call) {
  if (ping_outstanding_ || reads_ != call.reads_at_send) return;
  ping();
}

void Http2Connection::ping() {
  if (write_failure_) return;  // it could not go out
  if (nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr) != 0) return;
  ++pings_.sent;
  if (ping_outstanding_) return;  // its bound covers this one too: any answer ends both
  ping_outstanding_ = true;
  ping_timer_.expires_after(ping_timeout_);
  ping_timer_.async_wait([self = shared_from_this(), generation = reads_](asio::error_code ec) {
    // A wait ends early only when cancelled (tested as a flag: see the
    // channel's deadline timer).
    if (!ec && self->ping_outstanding_ && self->reads_ == generation) {
      self->guarded([&] { self->on_ping_timeout(); });
    }
  });
}

std::uint64_t Http2Connection::ping_now() {
  const std::uint64_t before = pings_.sent;
  ping();
  flush();
  // One that could not go out: only a later PING's answer will do.
  return pings_.sent > before ? pings_.sent : pings_.sent + 1;
}

void Http2Connection::on_ping_timeout() {
  const std::string cause = "the server did not answer a ping within " + duration_text(ping_timeout_);
  ended_by_own_check_ = true;
  end_connection(lost_status("connection lost: " + cause, cause));
}

void Http2Connection::watch_progress() {
  if (progress_watched_ || closed_ || write_failure_) return;
  progress_watched_ = true;
  progress_timer_.expires_after(progress_.period());
  progress_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    // Cancelled only when the connection ends (tested as a flag: see the
    // channel's deadline timer).
    if (!ec) self->guarded([&] { self->look_at_progress(); });
  });
}

void Http2Connection::end_stalled(const char* why) {
  const std::string cause = "no request byte could be sent for " + duration_text(progress_.bound()) + " (" + why + ")";
  ended_by_own_check_ = true;
  end_connection(lost_status("connection stalled: " + cause, cause));
}

void Http2Connection::look_at_progress() {
  progress_watched_ = false;
  if (closed_ || write_failure_) return;
  const auto write_moved_at = writing_ ? std::optional(write_moved_at_) : std::nullopt;
  switch (progress_.look(Clock::now(), write_moved_at, request_bytes_taken_, pings_,
                         [&] { return request_held_by_window(); })) {
    case ProgressWatch::Verdict::StalledWrites:
      end_stalled("the server reads nothing");
      return;
    case ProgressWatch::Verdict::StalledWindow:
      end_stalled("the server keeps its flow-control window closed");
      return;
    case ProgressWatch::Verdict::Ping:
      ping();
      flush();
      if (closed_) return;
      break;
    case ProgressWatch::Verdict::None:
      break;
  }
  // Calls that only wait for their answers cannot stall: the looks stop
  // until something may stall again.
  if (progress_to_watch()) watch_progress();
}

bool Http2Connection::request_held_by_window() const {
  const bool connection_window_closed = nghttp2_session_get_remote_window_size(session_) <= 0;
  for (const auto& [stream_id, call] : streams_) {
    if (call->body_sent == call->request.framed_message.size()) continue;
    // 0 when the stream's window is closed (-1: no such stream).
    if (connection_window_closed || nghttp2_session_get_stream_remote_window_size(session_, stream_id) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace revizer::client
