#pragma once

// The channel of one connected client: its HTTP/2 connections and the
// calls waiting for a stream on them. Everything of the channel runs on its
// strand; a call enters it by dispatch, so when the strand is free the
// caller's own worker opens the stream at once, without a hand-over to
// another thread.
//
// Calls wait in the channel (WaitingCalls) while no stream can be opened:
// every connection is at the server's limit of concurrent streams, or at
// what admission gives it, or a connection is being made; a call handed
// back waits too while the resend budget has no room. Each call has its own
// deadline, kept in one list behind one timer.
//
// Connections are paced, and calls sent again, by what each connection
// reported of its streams: ConnectionLedger keeps it, ReconnectPacing
// judges what it cost and paces the attempts, ResendBudget bounds the
// further heads, Admission what each connection is given, the resend
// ladder (resend_ladder.h) what goes again. The rules and the bounds they keep are
// written once, in docs/reconnects.md. Its parts: channel.cpp (calls in and
// out, reports), channel_pump.cpp (which call goes where, and when),
// channel_connections.cpp (attempts, and what connections cost),
// channel_deadlines.cpp. Closing the channel abandons the attempts in
// progress and closes their sockets.

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "revizer/client/channel/admission.h"
#include "revizer/client/channel/connect_attempt.h"
#include "revizer/client/channel/connection_ledger.h"
#include "revizer/client/channel/recent_times.h"
#include "revizer/client/channel/reconnect_pacing.h"
#include "revizer/client/channel/resend_budget.h"
#include "revizer/client/channel/waiting_calls.h"
#include "revizer/client/http2/deadline_list.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/unary_call.h"
#include "revizer/client/transport/connector.h"
#include "revizer/client/transport/transport_failure.h"

namespace revizer::client {

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  using Strand = Http2Connection::Strand;
  using Connected = Status<TransportFailure>;

  Channel(asio::any_io_executor executor, Connector connector);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Opens the first connection (TCP or tunnel, TLS, HTTP/2 handshake).
  // Called once, before any call. Cancelling the awaiting operation abandons
  // the attempt at once and closes its socket.
  template <class Token>
  auto async_connect(Token&& token) {
    return asio::async_initiate<Token, void(Connected)>(
        [self = shared_from_this()](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto slot = asio::get_associated_cancellation_slot(*shared);
          if (slot.is_connected()) {
            slot.assign([self](asio::cancellation_type) {
              asio::post(self->strand_, [self] { self->cancel_first_connect(); });
            });
          }
          auto report = [shared, fallback = self->strand_](Connected outcome) {
            auto executor = asio::get_associated_executor(*shared, fallback);
            asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
              asio::get_associated_cancellation_slot(*shared).clear();
              std::move (*shared)(std::move(outcome));
            });
          };
          asio::dispatch(self->strand_, [self, report = std::move(report)]() mutable {
            self->start_first_connect(std::move(report));
          });
        },
        token);
  }
  asio::awaitable<Connected> connect() { return async_connect(asio::use_awaitable); }

  // One unary call; completes with the answer message or a status. The
  // deadline ("Timeout expired", CANCELLED) is `request.deadline`, or
  // `request.timeout` from now when the request has none.
  template <class Token>
  auto async_call(UnaryCallRequest request, Token&& token) {
    return asio::async_initiate<Token, void(CallOutcome)>(
        [self = shared_from_this()](auto handler, UnaryCallRequest request) {
          if (!request.deadline) {
            request.deadline = UnaryCall::Clock::now() +
                               std::chrono::duration_cast<UnaryCall::Clock::duration>(request.timeout);
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto call = std::make_shared<UnaryCall>(std::move(request));
          if (slot.is_connected()) {
            slot.assign([self, weak = std::weak_ptr<UnaryCall>(call)](asio::cancellation_type) {
              if (auto call = weak.lock()) call->cancel_requested.store(true, std::memory_order_relaxed);
              asio::post(self->strand_, [self, weak] {
                if (auto call = weak.lock()) self->abandon(*call, "Call cancelled", false);
              });
            });
          }
          call->completion = CallCompletion(std::move(handler), self->strand_);
          asio::dispatch(self->strand_, [self, call = std::move(call)]() mutable { self->start(std::move(call)); });
        },
        token, std::move(request));
  }

  // Ends the connection, or abandons the attempt at one; calls still
  // waiting fail.
  void close();

  const Strand& strand() const { return strand_; }
  // The worker context the channel runs on.
  asio::any_io_executor executor() const { return strand_.get_inner_executor(); }

 private:
  using Report = std::function<void(Connected)>;
  using Ledger = std::shared_ptr<ConnectionLedger>;
  using Clock = std::chrono::steady_clock;
  static constexpr const char* kClosedText = "the channel is closed";

  // channel_connections.cpp
  void start_first_connect(Report report);
  void cancel_first_connect();
  void start_attempt();
  void attempt_done(const ConnectAttempt* attempt, ConnectAttempt::Opened opened);
  // Takes up what a connection has shown since the last look (its cost,
  // admission's judgements due by now). A call sent changes only the
  // connection it went on, which is weighed again then.
  void weigh(ConnectionLedger& ledger, Clock::time_point now);
  // Weighs every connection, once a turn of the pump, and forgets those
  // that have given all their evidence.
  void weigh_connections(Clock::time_point now);
  // No connection takes the next call: starts an attempt where one may
  // start, or has the calls wait for one, or fails them.
  void seek_connection();
  // Whether a connection still has streams open: an answer may come.
  bool stream_open_anywhere() const;

  // channel.cpp
  void start(std::shared_ptr<UnaryCall> call);
  void abandon(UnaryCall& call, const char* message, bool timed_out);
  // Takes what a connection reported into its ledger, then the calls it
  // handed back, to send again.
  void take_reports(const Ledger& ledger, StreamReports reports);
  // Opens the call's stream on `ledger`'s connection.
  void send(const std::shared_ptr<UnaryCall>& call, ConnectionLedger& ledger);

  // channel_pump.cpp
  // Opens streams for waiting calls while the connections allow, starting
  // an attempt when there is none to open them on.
  void pump();
  void pump_once();
  // The next call to send, or null when none may go.
  UnaryCall* next_waiting(Clock::time_point now);
  // Whether an open stream's call may still pay into the resend budget.
  bool a_stream_awaits_payment() const;
  // The connection the next call goes on: the first opened that takes one.
  const Ledger* connection_for_next() const;
  // Turns the pump at `when` (later than now), unless a turn is due sooner.
  void wake_at(Clock::time_point when);

  // channel_deadlines.cpp
  void track_deadline(UnaryCall& call);
  void arm_deadline_timer();
  void on_deadline_timer();

  Strand strand_;
  std::shared_ptr<const Connector> connector_;
  // Every connection not settled yet, in the order they opened: those that
  // take calls (usable), and those let go that still finish the streams the
  // server kept or read what arrived before a failed write.
  std::vector<Ledger> connections_;
  std::vector<std::shared_ptr<ConnectAttempt>> attempts_;
  Report first_connect_;  // the caller of the first connect, while it waits
  ReconnectPacing pacing_;
  Admission admission_;
  ResendBudget budget_;
  RecentTimes answer_times_;  // how long the server's answers take lately
  asio::steady_timer wake_timer_;  // turns the pump when time alone changes what may go
  bool wake_timer_waiting_ = false;
  Clock::time_point wake_timer_at_{};
  // What calls that fail at once report: the failure that spent the budget.
  common::GrpcStatus last_failure_{common::GrpcCode::Unavailable, {}};

  WaitingCalls waiting_;
  std::uint64_t sends_ = 0;  // calls sent so far (first sends only)
  bool pumping_ = false;
  bool pump_again_ = false;  // a turn was asked for while pumping

  DeadlineList deadlines_;
  asio::steady_timer deadline_timer_;
  bool deadline_timer_waiting_ = false;
  asio::steady_timer::time_point deadline_timer_at_{};
  bool closed_ = false;
};

// The handle that calls hold: the channel closes when the last one goes.
class ChannelHandle {
 public:
  explicit ChannelHandle(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ~ChannelHandle() { channel_->close(); }
  ChannelHandle(const ChannelHandle&) = delete;
  ChannelHandle& operator=(const ChannelHandle&) = delete;

  Channel& channel() const { return *channel_; }

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace revizer::client
