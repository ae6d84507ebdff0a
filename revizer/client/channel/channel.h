#pragma once

// The channel of one connected client: one HTTP/2 connection and the calls
// waiting for a stream on it. Everything of the channel runs on its strand;
// a call enters it by dispatch, so when the strand is free the caller's own
// worker opens the stream at once, without a hand-over to another thread.
//
// Calls wait in the channel while no stream can be opened: the connection
// is at the server's limit of concurrent streams, or a connection is being
// made. The first kChannelQueueCapacity of them are the queue; callers
// beyond it wait, unbounded, in a list behind it and move up as room
// appears. Each call has its own deadline (kept in one list behind one
// timer), and a call that ends while waiting (deadline, cancellation) is
// only marked finished and skipped when it reaches the front, so ending any
// call costs O(1).
//
// Connections are paced by the evidence of the server that they give, as
// it arrives (ReconnectPacing holds the count):
// - A connection is made once the server's SETTINGS and its acknowledgment
//   of ours have come: it has read our preface, so no request goes to a
//   server that lets the connection go before it read anything (a draining
//   balancer's GOAWAY right after its SETTINGS: made, and gone at once).
// - An answer is a response head that decodes, on a stream the server's
//   GOAWAY did not disown, whether the call is still open or the client had
//   already ended it (a server that answers after the deadline is slow, not
//   failing). It proves the server works the moment it arrives, on
//   whichever connection: the budget below is refilled and the backoff
//   starts over.
// - A connection that answered nothing costs, once, when it stops taking
//   streams (told to go away, lost, its writes failed, a protocol error)
//   while a call the client still waited on was not kept by the server:
//   refused, reset by the server, above its GOAWAY's last stream id, lost
//   with the connection, or never sent (calls waiting for it); so does one
//   that goes before it was given any call. A kept call (at or below the
//   GOAWAY's last stream id, not refused or reset) is the server's until it
//   ends: answered it proves, failed by the server (lost, refused, reset)
//   it costs, ended by the client's deadline or cancel it is neutral. So a
//   connection that kept calls the client ended, and failed none, was slow
//   rather than failing: what it spent comes back once no call it kept is
//   open (a slow server draining leaves calls in flight above its GOAWAY),
//   and one that left nothing unkept costs nothing at all. Nor does one
//   that its own ping or progress check ended (that check's bound paces
//   the next).
// - A budget of three connections that cost, refilled by every answer:
//   while some is left, the next attempt starts at once (a reload, an idle
//   timeout, a rolling restart with two draining backends of three). Once
//   it is spent, attempts wait for the backoff step (1 s, 1.6 times longer
//   after each further cost, at most 120 s, each spread by 20 %). An
//   attempt that fails (a refused or timed-out connect, a failed TLS or
//   HTTP/2 handshake; each bounded by 20 s) spends the whole budget and
//   begins a step. A connection let go while calls it kept are still open
//   may yet cost: it holds back its share of the budget until they end (with
//   the budget spent, the next step's attempt waits for it), so that
//   attempts made meanwhile cannot outrun the budget. A handshake that
//   succeeds ends no backoff; an answer does. With no answer in between, a
//   server sees at most three connections and then one per backoff step,
//   plus one for each that kept a call until the client's deadline or
//   cancel ended it.
// - The backoff paces attempts, not calls: a call fails at once (with
//   UNAVAILABLE and the failure that spent the budget) only when there is
//   no usable connection, no attempt under way and none may start, and no
//   connection let go has calls open that the server kept (its answer
//   would end the backoff: calls wait for it, or for the step's end, within
//   their deadlines). Calls wait for an attempt under way, and a usable
//   connection takes calls whatever the budget. Closing the channel
//   abandons an attempt in progress and closes its socket.
//
// A call whose stream the server never processed comes back from its
// connection and goes to the front of the queue, ahead of the calls not yet
// sent, in the order the channel first sent them: refused by the server
// itself (REFUSED_STREAM), above a GOAWAY's last stream id, or never written
// before the connection went away. Each call may go again once for free
// (as gRPC's transparent retry); beyond that, a resend must be paid for by
// an answer of a connection that handed the call back, once per answer:
// - handed back (not refused) by a connection that has answered: it goes
//   again, paid for;
// - otherwise it goes again on its free resend. If the connection that
//   handed it back answers later (its GOAWAY came before the answers to
//   what it kept, as nginx's after its last request), that answer pays the
//   free resend back;
// - with the free resend used: a refused call fails at once with the
//   refusal (a server shedding load); one handed back waits for an answer
//   of a connection that handed it back and may still answer (this one,
//   or the one whose hand-back used the free resend), and goes on when
//   one comes; when none can come any more, it fails.
// So a call is sent at most twice, plus once per connection that handed it
// back and answered. Each resend happens only within the call's own
// deadline. Nothing else is sent again.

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
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "revizer/client/channel/connect_attempt.h"
#include "revizer/client/channel/reconnect_pacing.h"
#include "revizer/client/http2/deadline_list.h"
#include "revizer/client/http2/http2_connection.h"
#include "revizer/client/http2/unary_call.h"
#include "revizer/client/transport/connector.h"
#include "revizer/client/transport/transport_failure.h"

namespace revizer::client {

inline constexpr std::size_t kChannelQueueCapacity = 1024;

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

  void start_first_connect(Report report);
  void cancel_first_connect();
  void start_attempt();
  void attempt_done(ConnectAttempt::Opened opened);

  void start(std::shared_ptr<UnaryCall> call);
  void abandon(UnaryCall& call, const char* message, bool timed_out);
  // Opens streams for waiting calls while the connection allows, starting
  // an attempt when there is none to open them on.
  void pump();
  void pump_once();
  // Takes back calls their connection never had processed, to send again.
  // `from`: the connection that hands them back.
  void resend(Http2Connection::Unprocessed calls, const Http2Connection& from);
  // Opens the call's stream on the current connection.
  void send(const std::shared_ptr<UnaryCall>& call);
  // Drops a connection that takes no more streams; the channel goes on
  // weighing it until it has closed.
  void let_go_of_connection();
  // Takes up the evidence that the connections not closed yet have given
  // since the last look, and forgets those that have closed.
  void weigh_connections();
  // Connections let go that have not answered nor cost yet while calls
  // they kept are open: what becomes of those calls may make them cost.
  int pending_costs() const;
  // Whether a connection let go still has calls open that the server kept:
  // an answer may yet come.
  bool answer_may_come() const;
  // Turns the pump once the backoff step ends.
  void wake_at_step_end();
  // Puts calls to send again among those waiting to go again, by send order.
  void requeue(std::vector<std::shared_ptr<UnaryCall>> calls);
  // The list whose front call is the next to send (calls sent again first),
  // or null when none waits; finished calls at the fronts are dropped.
  std::deque<std::shared_ptr<UnaryCall>>* next_waiting();
  void fail_waiting(const common::GrpcStatus& status);

  void track_deadline(UnaryCall& call);
  void arm_deadline_timer();
  void on_deadline_timer();

  // A connection not closed yet, and what the channel has taken up of it.
  struct Weighed {
    std::shared_ptr<Http2Connection> connection;
    std::uint64_t answers = 0;  // answers taken up so far
    bool calls_waited = false;  // calls waited for it when it stopped taking streams
    bool cost = false;          // it has cost (once at most)
    bool settled = false;       // no call it kept is open any more
    // Calls it handed back after their free resend: they go again when it
    // answers, and fail when it closes unanswered.
    std::vector<std::shared_ptr<UnaryCall>> awaiting_answer;
    // Calls it handed back on their free resend before it answered: its
    // first answer pays that resend back.
    std::vector<std::weak_ptr<UnaryCall>> owed;
  };
  void weigh(Weighed& weighed, ReconnectPacing::Clock::time_point now);
  Weighed* weighed_of(const Http2Connection* connection);
  // A connection that handed `call` back unanswered (`from`, or the one
  // before it) and may still answer, to pay its next resend.
  Weighed* payer_for(const UnaryCall& call, const Http2Connection& from);

  Strand strand_;
  std::shared_ptr<const Connector> connector_;
  // The connection that takes calls; null once it stops taking them.
  std::shared_ptr<Http2Connection> connection_;
  // Every connection not closed yet, in the order they opened: the current
  // one, and those let go that still finish the streams the server kept or
  // read what arrived before a failed write.
  std::vector<Weighed> connections_;
  std::shared_ptr<ConnectAttempt> attempt_;
  Report first_connect_;  // the caller of the first connect, while it waits
  ReconnectPacing pacing_;
  asio::steady_timer step_timer_;
  bool step_timer_waiting_ = false;
  // What calls that fail at once report: the failure that spent the budget.
  common::GrpcStatus last_failure_{common::GrpcCode::Unavailable, {}};

  std::deque<std::shared_ptr<UnaryCall>> resent_;   // calls to send again, by send order, finished ones included
  std::deque<std::shared_ptr<UnaryCall>> queue_;    // at most kChannelQueueCapacity, finished ones included
  std::deque<std::shared_ptr<UnaryCall>> waiting_;  // unbounded: callers waiting for room in the queue
  std::uint64_t sends_ = 0;                          // calls sent so far (first sends only)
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
