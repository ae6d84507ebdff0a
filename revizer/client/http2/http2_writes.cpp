// The connection's writes: one pump that drains the session into the
// transport, and what happens when a write fails.
#include <asio/completion_condition.hpp>
#include <nghttp2/nghttp2.h>

#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/http2_connection_detail.h"

namespace revizer::client {

using http2_detail::kStallBytes;
using http2_detail::kStallTime;

bool Http2Connection::write_slow() const { return Clock::now() - write_moved_at_ >= progress_.period(); }

bool Http2Connection::write_stalled() const {
  if (outgoing_.size() + (writing_ ? in_flight_.size() : 0) > kStallBytes) return true;
  return writing_ && Clock::now() - write_moved_at_ > kStallTime;
}

struct Http2Connection::WriteDone {
  std::shared_ptr<Http2Connection> self;

  using executor_type = Strand;
  executor_type get_executor() const noexcept { return self->strand_; }
  void operator()(asio::error_code ec, std::size_t) const {
    self->guarded([&] { self->on_written(ec); });
  }
  // The completion of a write is this worker's own next step: it stays in
  // the worker's queue instead of waking another worker for it.
  friend bool asio_handler_is_continuation(WriteDone*) { return true; }
};

// Asked after every part of a write (on the strand): a part that moved
// bytes is progress, so a large write on a slow link is no stall. A write
// that goes out at once takes no clock here.
struct Http2Connection::WriteProgress {
  Http2Connection* self;  // kept alive by the write's WriteDone

  std::size_t operator()(const asio::error_code& ec, std::size_t written) const {
    if (!ec && written > self->in_flight_written_ && written < self->in_flight_.size()) {
      self->write_moved_at_ = Clock::now();
      self->watch_progress();  // the write did not complete at once
    }
    self->in_flight_written_ = written;
    return asio::transfer_all()(ec, written);
  }
};

void Http2Connection::flush() {
  write_pending();
  // Sending a reset closes its stream.
  finish_closed_streams(false);
  deliver_changes();
}

void Http2Connection::write_pending() {
  if (closed_) return;
  ssize_t error = 0;
  in_session_ = true;
  while (outgoing_.size() < kStallBytes) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n <= 0) {
      error = n;
      break;
    }
    // After a failed write nothing more can go out; the session still
    // "sends" its frames, so that the streams it resets close.
    if (!write_failure_) outgoing_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  in_session_ = false;
  if (error < 0) {
    end_session(static_cast<int>(error));
    return;
  }
  if (closed_) return;
  // The watch starts only for what may stall (docs/connection.md#liveness):
  // request bytes that the session keeps back, or frames that queue behind
  // a write under way for a period already (a burst of calls queues behind
  // the write of its first at once); a write that goes out at once arms
  // nothing.
  if (requests_unsent_ > 0 || (writing_ && !outgoing_.empty() && write_slow())) watch_progress();
  if (writing_) return;
  if (outgoing_.empty()) {
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) end_session(0);
    return;
  }
  in_flight_.swap(outgoing_);
  outgoing_.clear();
  writing_ = true;
  write_moved_at_ = Clock::now();
  in_flight_written_ = 0;
  transport_.async_write(asio::buffer(in_flight_), WriteProgress{this}, WriteDone{shared_from_this()});
}

void Http2Connection::on_written(asio::error_code ec) {
  const bool was_stalled = write_stalled();
  writing_ = false;
  if (closed_) return;
  if (ec) {
    write_failed(lost_connection_status(ec));
    return;
  }
  if (was_stalled) change_pending_ = true;
  flush();
}

void Http2Connection::write_failed(common::GrpcStatus status) {
  // A peer that resets a connection has often written answers, and a
  // GOAWAY, before it: they are in the socket's buffer, or on their way.
  write_failure_ = std::move(status);
  outgoing_.clear();
  ping_timer_.cancel();
  ping_outstanding_ = false;
  progress_timer_.cancel();
  progress_watched_ = false;
  close_if_drained();  // nothing left to wait for
  if (closed_) return;
  read_out_timer_.expires_after(progress_.bound());
  read_out_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    // Cancelled only when the connection ends (tested as a flag: see the
    // channel's deadline timer).
    if (!ec) self->guarded([&] { self->end_connection(*self->write_failure_); });
  });
  changed();
}

}  // namespace revizer::client
