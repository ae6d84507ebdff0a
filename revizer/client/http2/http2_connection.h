#pragma once

// One HTTP/2 client connection over a Transport, driven by nghttp2: a read
// loop feeding the session, one write pump draining it, and a stream per
// unary call. Everything runs on the owning channel's strand. How it is
// made, checked for liveness and progress, and ended (a failed write, a lost
// connection, a broken protocol) is in docs/connection.md.
//
// The connection reports what became of each stream (StreamReport,
// docs/reconnects.md#stream-fates), with the calls to send again. It draws
// no conclusion from them: the channel does.
//
// The pump writes as soon as there is something to send, from whichever
// handler queued it (no hand-over to a writer task), and its completion
// stays on the same worker. Calls that a read finishes are handed back
// after the session has taken the whole read: all but the last by post, so
// other workers take them, the last on this worker.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "revizer/client/http2/progress_watch.h"
#include "revizer/client/http2/stream_report.h"
#include "revizer/client/http2/unary_call.h"
#include "revizer/client/transport/transport.h"
#include "revizer/client/transport/transport_failure.h"
#include "support/result.h"

struct nghttp2_session;

namespace revizer::client {

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;
  using Clock = std::chrono::steady_clock;

  // Starts the session (preface and SETTINGS are queued at once) and its
  // loops. `authority` and `scheme` go into every request.
  static std::shared_ptr<Http2Connection> start(Strand strand, Transport transport, std::string authority,
                                                std::string scheme);
  ~Http2Connection();
  Http2Connection(const Http2Connection&) = delete;
  Http2Connection& operator=(const Http2Connection&) = delete;

  // Completes once the server's SETTINGS frame has arrived (our preface and
  // SETTINGS queued before), as the gRPC library counts a connection ready:
  // no round trip more for its acknowledgment of ours (a GOAWAY in the same
  // read leaves the connection made and gone), or with the failure that
  // ended the connection first (a peer that does not speak HTTP/2 fails it
  // with the protocol error). Cancellation of the awaiting coroutine
  // (terminal or partial) ends the wait with "HTTP/2 handshake cancelled";
  // the caller then closes the connection. No timer of its own: the caller
  // bounds it. Awaited on the strand.
  asio::awaitable<Status<TransportFailure>> handshake();

  // False once the connection is lost, closed, told to go away, retired,
  // or its writes failed.
  bool usable() const { return !closed_ && !going_away_ && !write_failure_ && !retired_; }
  bool closed() const { return closed_; }
  // Closed, and everything it had to report delivered: it has given all
  // the evidence it will.
  bool settled() const { return closed_ && reports_.empty() && !change_pending_ && closed_streams_.empty(); }
  // The client gives it no more calls; it closes with `reason` once its
  // streams have finished (their calls end as they would).
  void retire(std::string reason);
  // True while its writes have failed and it still reads what the server
  // sent before it went; it reports a change when it ends.
  bool reading_out() const { return write_failure_ && !closed_; }
  // True when a new stream may be opened now: usable, handshake done, fewer
  // open streams than the server allows, and writes not stalled.
  bool can_open_stream() const;
  // Called on the strand, never inside nghttp2's callbacks, with what
  // became of streams since the last call (in the order it happened; the
  // calls handed back come clean, ready to go again), and whenever
  // can_open_stream() may have become true, a PING was answered, or the
  // connection stopped being usable (the reports may then be empty). Set
  // once, by the channel. Without it a call the server never processed
  // fails with the refusal.
  void set_on_report(std::function<void(StreamReports)> callback) { on_report_ = std::move(callback); }

  // Opens a stream for `call`; failures finish the call. The channel calls
  // it only when can_open_stream() holds.
  void submit(const std::shared_ptr<UnaryCall>& call);
  // Abandons `call`'s stream with RST_STREAM (CANCEL), in constant time.
  // `timed_out`: the call's deadline passed, which the liveness check counts.
  void reset(UnaryCall& call, bool timed_out);
  // Ends the connection; open calls fail with UNAVAILABLE and `reason`.
  void close(const std::string& reason);

  std::size_t open_streams() const { return streams_.size(); }
  // Whether an open stream's call may still pay into the resend budget
  // (neither answered nor kept by a GOAWAY yet).
  bool awaits_payment() const;
  // Streams opened so far, handed back ones included.
  std::uint64_t streams_opened() const { return streams_opened_; }
  // The last stream id of the server's latest GOAWAY (the highest possible
  // before one comes): streams above it were not processed.
  std::int32_t last_stream_id() const { return goaway_last_stream_id_; }
  bool goaway_received() const { return going_away_; }
  // Sends a PING now; its number, which pings_answered() reaches once the
  // server has answered it (and with it read every frame sent before it).
  // The ping bound applies: no frame of the server's within it closes the
  // connection.
  std::uint64_t ping_now();
  std::uint64_t pings_answered() const { return pings_.answered; }
  bool settings_acknowledged() const { return settings_acknowledged_; }

  // True once the connection was ended by its own checks: a ping that went
  // unanswered, or requests that made no progress, for their bound.
  bool ended_by_own_check() const { return ended_by_own_check_; }
  // Why the connection ended, once it has.
  const std::optional<common::GrpcStatus>& close_status() const { return close_status_; }

  // nghttp2's callbacks, reached through the session's user data.
  struct Callbacks;

 private:
  Http2Connection(Strand strand, Transport transport, std::string authority, std::string scheme);
  bool init_session();
  // `self` keeps the connection alive while the loop runs.
  asio::awaitable<void> read_loop(std::shared_ptr<Http2Connection> self);
  // Takes one read into the session, then sends what it answers and
  // finishes the calls it closed.
  void receive(std::size_t length);
  // Moves what the session has to send into the outgoing buffer and starts
  // a write unless one is under way; `flush` also finishes the calls whose
  // streams that closed.
  void flush();
  void write_pending();
  void on_written(asio::error_code ec);
  // Stops the writes after one failed and reads out what has arrived
  // (docs/connection.md#writes).
  void write_failed(common::GrpcStatus status);
  struct WriteDone;
  struct WriteProgress;
  bool write_stalled() const;
  // The write under way has moved no byte for a look's period.
  bool write_slow() const;
  // Moves a closed stream's call aside; `finish_closed_streams` reports
  // and finishes it once the session is out of its callbacks.
  void stream_closed(std::int32_t stream_id, std::uint32_t error_code);
  void finish_closed_streams(bool last_here);
  // Whether a call whose stream the server did not process goes back to the
  // channel rather than ending.
  bool resendable(const UnaryCall& call) const;
  // What an unprocessed stream was: refused, disowned or unread.
  StreamReport::Fate unprocessed_fate(const UnaryCall& call) const;
  // The report of a stream the server did not process.
  StreamReport unprocessed_report(const UnaryCall& call) const;
  // The report of a call handed back, made ready to go again.
  StreamReport handed_back(std::shared_ptr<UnaryCall> call) const;
  // A GOAWAY disowned the streams the client had ended above its last
  // stream id: the server never kept them.
  void disown_ended_streams();
  // A GOAWAY naming its last stream kept the open streams at or below it.
  void report_kept_streams();
  void report(StreamReport report) {
    reports_.push_back(std::move(report));
    change_pending_ = true;
  }
  // A connection told to go away, or whose writes failed, closes once its
  // last stream has finished.
  void close_if_drained();
  // Ends the connection with `status` for every open call.
  void end_connection(common::GrpcStatus status);
  // Ends it after the session failed (`error`: nghttp2's error code, or 0
  // when it simply has nothing more to do).
  void end_session(int error);
  // The failure of a session that ends over the peer's protocol error.
  common::GrpcStatus protocol_error(std::uint32_t error_code) const;
  static common::GrpcStatus lost_connection_status(const asio::error_code& ec);
  // Records why the session fails, for its calls (inside a callback).
  void note_session_failure(const char* what) noexcept;
  // Handlers run their body through `guarded`: an exception that escapes
  // ends the connection and fails its calls rather than leaving them.
  template <class Body>
  void guarded(Body&& body) noexcept {
    try {
      body();
    } catch (...) {
      end_on_exception(std::current_exception());
    }
  }
  void end_on_exception(std::exception_ptr error) noexcept;
  // Reports what happened, or a possible change of can_open_stream(), to
  // the channel: at once when outside the session's callbacks and with no
  // closed stream waiting to be finished, else once they are done.
  void changed();
  void deliver_changes();
  void deliver_reports();
  // Sends a PING when a timed-out call's connection has been silent since
  // the call's request went out (PINGs of the server's own do not break the
  // silence); no answer within the bound closes it.
  void check_liveness(const UnaryCall& call);
  // Sends a PING; one that goes unanswered (no frame of the server's at all)
  // within the bound closes the connection.
  void ping();
  void on_ping_timeout();
  // Looks at the progress of the requests a period from now (unless a look
  // is due already), and every period after while a write is under way or
  // request bytes wait to be taken; closes a stalled connection.
  void watch_progress();
  // Whether more looks are due: a write is under way or request bytes wait.
  bool progress_to_watch() const { return writing_ || requests_unsent_ > 0; }
  // Ends a connection that made no progress; `why` names what held it.
  void end_stalled(const char* why);
  void look_at_progress();
  // True when some open stream has request bytes that a closed stream or
  // connection window holds back.
  bool request_held_by_window() const;

  Strand strand_;
  Transport transport_;
  std::string authority_;
  std::string scheme_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, std::shared_ptr<UnaryCall>> streams_;
  std::vector<std::pair<std::shared_ptr<UnaryCall>, std::uint32_t>> closed_streams_;

  // Handshake.
  bool handshake_done_ = false;          // the server's SETTINGS arrived
  bool settings_acknowledged_ = false;   // the server acknowledged ours
  asio::steady_timer handshake_signal_;

  // Connection state.
  bool closed_ = false;
  bool going_away_ = false;
  bool goaway_before_reading_ = false;  // its first GOAWAY kept nothing and came before it acknowledged our SETTINGS or answered
  bool answered_any_ = false;           // an answer's head has come on it
  std::optional<std::string> retired_;  // why the client retired it
  bool ended_by_own_check_ = false;
  std::uint64_t streams_opened_ = 0;
  // Streams the client ended before their answer came, whose head would be
  // a late answer; those begun in the read under way.
  // By id: whether its call had paid already.
  std::map<std::int32_t, bool> ended_unanswered_;
  std::vector<std::pair<std::int32_t, bool>> late_answers_read_;
  std::int32_t goaway_last_stream_id_ = INT32_MAX;  // of the server's last GOAWAY
  std::optional<common::GrpcStatus> close_status_;
  // Why the writes stopped, once one failed: the calls still open when the
  // connection ends report it.
  std::optional<common::GrpcStatus> write_failure_;
  // The session's own failure (a protocol violation by the peer, a
  // callback that failed): its calls report it, not the resets it causes.
  std::optional<common::GrpcStatus> session_failure_;
  std::string session_error_text_;

  // Reports.
  std::function<void(StreamReports)> on_report_;
  StreamReports reports_;  // not delivered yet
  bool in_session_ = false;
  bool change_pending_ = false;
  bool delivering_changes_ = false;

  // Reads and liveness.
  std::vector<std::uint8_t> read_buffer_;
  std::uint64_t reads_ = 0;  // frames received so far, the server's own PINGs left out
  bool ping_outstanding_ = false;
  ProgressWatch::Pings pings_;  // our PINGs sent and answered
  std::chrono::milliseconds ping_timeout_;
  asio::steady_timer ping_timer_;

  // Writes: `outgoing_` collects frames while `in_flight_` is written.
  bool writing_ = false;
  Clock::time_point write_moved_at_{};  // the write's start, or when it last moved a byte
  std::size_t in_flight_written_ = 0;
  std::string outgoing_;
  std::string in_flight_;

  // Progress of the requests.
  std::uint64_t request_bytes_taken_ = 0;  // request DATA the session has taken
  std::size_t requests_unsent_ = 0;  // open streams whose request the session has not taken in full
  ProgressWatch progress_;
  asio::steady_timer progress_timer_;
  bool progress_watched_ = false;  // a look is due

  asio::steady_timer read_out_timer_;  // bounds the reads after a failed write
};

}  // namespace revizer::client
