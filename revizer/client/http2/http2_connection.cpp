#include "revizer/client/http2/http2_connection.h"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <nghttp2/nghttp2.h>
#include <optional>

#include "common/env/test_bound.h"
#include "common/error/asio_error.h"
#include "revizer/client/http2/grpc_answer.h"
#include "revizer/client/http2/grpc_protocol.h"
#include "revizer/client/http2/http2_connection_detail.h"
#include "revizer/client/http2/http2_submit_hooks.h"

namespace revizer::client {
namespace {

using http2_detail::lost_status;

constexpr std::size_t kReadChunk = 64 * 1024;
// Streams the client ended unanswered whose late answer still counts.
constexpr std::size_t kEndedUnansweredKept = 1024;
// How long a PING may stay unanswered before the connection counts as lost.
constexpr std::chrono::milliseconds kPingTimeout{5000};
// How long request bytes may wait without one of them going out (a full TCP
// window, or a closed HTTP/2 window) before the connection is replaced. No
// working link holds every byte back for seconds, a slow one moves some, so
// 5 s is far from any healthy peer; and it stays below the longest call
// deadline (7 s), so calls that wait meanwhile can still reach a new
// connection. A call's own deadline would not do: calls would all fail
// before the connection is replaced, and short deadlines would take a brief
// pause for a stall. The same bound as an unanswered ping.
constexpr std::chrono::milliseconds kProgressBound{5000};

// The status that ended a connection, as the chain of causes of a failed
// attempt: a source goes beneath the rest of the text, as the connector
// puts the system's error beneath its own.
TransportFailure failure_of(const common::GrpcStatus& status) {
  if (!status.source) return TransportFailure{{status.message}};
  std::string_view what = status.message;
  const std::string tail = ": " + *status.source;
  if (what.ends_with(tail)) what.remove_suffix(tail.size());
  return TransportFailure{{std::string(what), *status.source}};
}

}  // namespace

std::shared_ptr<Http2Connection> Http2Connection::start(Strand strand, Transport transport, std::string authority,
                                                        std::string scheme) {
  std::shared_ptr<Http2Connection> connection(
      new Http2Connection(std::move(strand), std::move(transport), std::move(authority), std::move(scheme)));
  if (!connection->init_session()) {
    connection->close("failed to start the HTTP/2 session");
    return connection;
  }
  // The read loop owns the connection from the moment it is spawned: the
  // coroutine starts later, when the strand first runs it. An exception
  // that escapes it ends the connection, failing its calls. The preface
  // and SETTINGS go out from the strand too.
  asio::co_spawn(connection->strand_, connection->read_loop(connection), [connection](std::exception_ptr error) {
    if (error) connection->end_on_exception(error);
  });
  asio::post(connection->strand_, [connection] { connection->guarded([&] { connection->flush(); }); });
  return connection;
}

Http2Connection::Http2Connection(Strand strand, Transport transport, std::string authority, std::string scheme)
    : strand_(std::move(strand)),
      transport_(std::move(transport)),
      authority_(std::move(authority)),
      scheme_(std::move(scheme)),
      handshake_signal_(strand_),
      read_buffer_(kReadChunk),
      ping_timeout_(common::test_bound("_TAVIMOR_TEST_PING_TIMEOUT_MS", kPingTimeout)),
      ping_timer_(strand_),
      progress_(common::test_bound("_TAVIMOR_TEST_PROGRESS_BOUND_MS", kProgressBound)),
      progress_timer_(strand_),
      read_out_timer_(strand_) {
  handshake_signal_.expires_at(asio::steady_timer::time_point::max());
}

Http2Connection::~Http2Connection() {
  if (session_) nghttp2_session_del(session_);
}

asio::awaitable<Status<TransportFailure>> Http2Connection::handshake() {
  const auto self = shared_from_this();
  if (!handshake_done_ && !closed_) {
    // Only the end of the handshake, the end of the connection or the
    // awaiting coroutine's cancellation cut this wait short.
    asio::error_code ec;
    co_await handshake_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (handshake_done_) co_return Ok{};
  if (closed_) co_return fail(failure_of(*close_status_));
  co_return fail(TransportFailure{{"HTTP/2 handshake cancelled"}});
}

bool Http2Connection::can_open_stream() const {
  if (!usable() || !handshake_done_) return false;
  const std::uint32_t limit = nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  return streams_.size() < limit && !write_stalled();
}

void Http2Connection::reset(UnaryCall& call, bool timed_out) {
  if (closed_ || call.stream_id < 0 || !streams_.contains(call.stream_id)) return;
  // The request is out of the session's queue of unsent requests (see
  // kStallBytes), so this finds the stream by id without a search.
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, call.stream_id, NGHTTP2_CANCEL);
  report({StreamReport::Fate::EndedByClient, call.stream_id});
  // Its head may still come, late: that is an answer too.
  if (!call.answered) {
    ended_unanswered_.emplace(call.stream_id, call.paid);
    // The latest ones: a long-lived connection that answers nothing late
    // must not grow with every call it let time out.
    if (ended_unanswered_.size() > kEndedUnansweredKept) ended_unanswered_.erase(ended_unanswered_.begin());
  }
  if (timed_out) check_liveness(call);
  flush();
}

void Http2Connection::stream_closed(std::int32_t stream_id, std::uint32_t error_code) {
  const auto found = streams_.find(stream_id);
  if (found == streams_.end()) return;
  UnaryCall& call = *found->second;
  if (session_failure_ && !call.failure && !call.grpc_status) call.failure = *session_failure_;
  if (call.body_sent < call.request.framed_message.size()) --requests_unsent_;
  closed_streams_.emplace_back(std::move(found->second), error_code);
  streams_.erase(found);
  change_pending_ = true;
}

void Http2Connection::finish_closed_streams(bool last_here) {
  while (!closed_streams_.empty()) {
    auto closed = std::move(closed_streams_);
    closed_streams_.clear();
    // What became of each stream is reported before any of their calls
    // ends: the channel weighs the calls handed back knowing every failure
    // of the same read, and puts them at the front of its queue, ahead of
    // the calls that the streams freed here let in.
    std::vector<std::pair<std::shared_ptr<UnaryCall>, CallOutcome>> ending;
    for (auto& [call, error_code] : closed) {
      if (call->finished) continue;  // the client ended it, and said so then
      const bool unprocessed = error_code == NGHTTP2_REFUSED_STREAM && !call->answer_began;
      if (unprocessed && resendable(*call)) {
        report(handed_back(std::move(call)));
        continue;
      }
      CallOutcome outcome = answer_outcome(*call, error_code);
      if (unprocessed) {
        // Past its deadline: it ends here, but the server never had it.
        report(unprocessed_report(*call));
      } else if (!call->answered) {
        // Reset by the server before its answer, a head that is no valid
        // answer, or the session failed under it.
        report({StreamReport::Fate::FailedByServer, call->stream_id, nullptr,
                outcome ? std::nullopt : std::optional(outcome.error())});
      }
      ending.emplace_back(std::move(call), std::move(outcome));
    }
    if (!reports_.empty()) deliver_reports();
    for (std::size_t i = 0; i < ending.size(); ++i) {
      auto& [call, outcome] = ending[i];
      if (last_here && i + 1 == ending.size() && closed_streams_.empty()) {
        // The connection's own state is settled first, and the channel
        // has opened what waits for a free stream: the caller's code may
        // run right here and open the next call.
        close_if_drained();
        deliver_changes();
        call->finish_here(std::move(outcome));
      } else {
        call->finish(std::move(outcome));
      }
    }
  }
  close_if_drained();
}

bool Http2Connection::resendable(const UnaryCall& call) const {
  // RFC 9113 §8.7: the server processed nothing of a stream it reset with
  // REFUSED_STREAM, nor of one above its GOAWAY's last stream id (the
  // session closes those with REFUSED_STREAM, as it does a request still
  // unsent when the GOAWAY came). One this end refused carries its own
  // failure. A call past its deadline goes nowhere; how often a call is
  // sent again is the channel's to decide.
  return on_report_ && !call.failure && (!call.deadline_armed || UnaryCall::Clock::now() < call.deadline);
}

StreamReport::Fate Http2Connection::unprocessed_fate(const UnaryCall& call) const {
  if (call.reset_by_server) return StreamReport::Fate::Refused;
  // A head that never went out was read by nobody.
  return goaway_before_reading_ || !call.head_out ? StreamReport::Fate::Unread : StreamReport::Fate::Disowned;
}

StreamReport Http2Connection::unprocessed_report(const UnaryCall& call) const {
  StreamReport report{unprocessed_fate(call), call.stream_id};
  report.head_out = call.head_out;
  return report;
}

StreamReport Http2Connection::handed_back(std::shared_ptr<UnaryCall> call) const {
  StreamReport report = unprocessed_report(*call);
  call->prepare_to_go_again();
  report.call = std::move(call);
  return report;
}

void Http2Connection::disown_ended_streams() {
  // The latest kEndedUnansweredKept are known; those a GOAWAY disowns are
  // the latest streams, so none of them is missed short of that many.
  const auto above = ended_unanswered_.upper_bound(goaway_last_stream_id_);
  for (auto it = above; it != ended_unanswered_.end(); ++it) report({StreamReport::Fate::Disowned, it->first});
  ended_unanswered_.erase(above, ended_unanswered_.end());
}

bool Http2Connection::awaits_payment() const {
  return std::any_of(streams_.begin(), streams_.end(), [](const auto& stream) { return stream.second && !stream.second->paid; });
}

void Http2Connection::report_kept_streams() {
  // 2^31-1 names no stream: the first GOAWAY of a graceful shutdown keeps
  // nothing yet (RFC 9113 §6.8).
  if (goaway_last_stream_id_ == INT32_MAX) return;
  for (const auto& [stream_id, call] : streams_) {
    if (stream_id > goaway_last_stream_id_ || !call || call->answered || call->paid) continue;
    call->paid = true;
    StreamReport kept{StreamReport::Fate::Kept, stream_id};
    kept.pays = true;
    report(std::move(kept));
  }
}

void Http2Connection::close_if_drained() {
  if (!streams_.empty()) return;
  if (write_failure_) {
    end_connection(*write_failure_);
  } else if (going_away_) {
    close("connection is going away");
  } else if (retired_) {
    close(*retired_);
  }
}

void Http2Connection::retire(std::string reason) {
  if (closed_ || retired_) return;
  retired_ = std::move(reason);
  close_if_drained();
  changed();
}

void Http2Connection::close(const std::string& reason) {
  end_connection(grpc_status(GrpcCode::Unavailable, reason));
}

void Http2Connection::end_connection(common::GrpcStatus status) {
  if (closed_) return;
  closed_ = true;
  close_status_ = std::move(status);
  handshake_signal_.cancel();
  ping_timer_.cancel();
  progress_timer_.cancel();
  read_out_timer_.cancel();
  auto streams = std::move(streams_);
  streams_.clear();
  requests_unsent_ = 0;
  ended_unanswered_.clear();
  for (auto& [id, call] : streams) {
    if (call->finished) continue;
    report({StreamReport::Fate::FailedByServer, id, nullptr, close_status_});
    call->finish(fail(*close_status_));
  }
  transport_.close();  // a write under way ends with operation_aborted
  changed();
}

void Http2Connection::note_session_failure(const char* what) noexcept {
  try {
    if (!session_failure_) session_failure_ = grpc_status(GrpcCode::Internal, std::string("HTTP/2 session failed: ") + what);
  } catch (...) {
    // Out of memory even for the text: the session's error code tells.
  }
}

void Http2Connection::end_on_exception(std::exception_ptr error) noexcept {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  try {
    end_connection(grpc_status(GrpcCode::Internal, "HTTP/2 connection failed: " + what));
  } catch (...) {
    // Not even the failure could be reported: at least stop the connection.
    closed_ = true;
    transport_.close();
  }
}

void Http2Connection::changed() {
  change_pending_ = true;
  deliver_changes();
}

void Http2Connection::deliver_changes() {
  // Closed streams go first (finish_closed_streams reports them, then
  // delivers): the channel weighs a connection by every stream's fate.
  if (in_session_ || delivering_changes_ || !closed_streams_.empty()) return;
  delivering_changes_ = true;
  while (change_pending_) {
    change_pending_ = false;
    deliver_reports();
  }
  delivering_changes_ = false;
}

void Http2Connection::deliver_reports() {
  auto reports = std::exchange(reports_, {});
  if (on_report_) on_report_(std::move(reports));
}

void Http2Connection::end_session(int error) {
  if (session_failure_) {
    end_connection(*session_failure_);
  } else if (error != 0) {
    end_connection(grpc_status(GrpcCode::Internal, "HTTP/2 protocol error: " + (session_error_text_.empty() ? std::string(nghttp2_strerror(error)) : session_error_text_)));
  } else {
    close("connection closed");
  }
}

common::GrpcStatus Http2Connection::protocol_error(std::uint32_t error_code) const {
  return grpc_status(GrpcCode::Internal, "HTTP/2 protocol error: " + (session_error_text_.empty()
                                                                        ? std::string(nghttp2_http2_strerror(error_code))
                                                                        : session_error_text_));
}

common::GrpcStatus Http2Connection::lost_connection_status(const asio::error_code& ec) {
  std::string text = common::io_error_from(ec).text;
  if (ec == asio::error::eof) return lost_status("connection closed by the server", std::move(text));
  return lost_status("connection lost: " + text, text);
}

void Http2Connection::receive(std::size_t length) {
  in_session_ = true;
  const ssize_t consumed = nghttp2_session_mem_recv(session_, read_buffer_.data(), length);
  in_session_ = false;
  if (consumed < 0) end_session(static_cast<int>(consumed));
  write_pending();  // acknowledgements, window updates, resets
  // Late answers count once the session has sent what the read called for:
  // a header block it could not decode has made it fail by now (its
  // GOAWAY with COMPRESSION_ERROR has gone out), and then none counts.
  if (consumed >= 0 && !session_failure_) {
    for (const auto& [stream_id, paid] : late_answers_read_) {
      StreamReport answered{StreamReport::Fate::Answered, stream_id};
      answered.pays = !paid;
      report(std::move(answered));
    }
  }
  late_answers_read_.clear();
  finish_closed_streams(true);
  deliver_changes();
}

asio::awaitable<void> Http2Connection::read_loop(std::shared_ptr<Http2Connection> self) {
  (void)self;  // named: GCC 12 mishandles unnamed coroutine parameters
  while (!closed_) {
    asio::error_code ec;
    const std::size_t n = co_await transport_.read_some(asio::buffer(read_buffer_), ec);
    if (closed_) break;
    if (ec) {
      // After a failed write, the calls still open report the write's error.
      end_connection(write_failure_ ? *write_failure_ : lost_connection_status(ec));
      break;
    }
    receive(n);
  }
}

}  // namespace revizer::client
