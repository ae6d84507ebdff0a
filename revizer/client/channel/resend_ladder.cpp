#include "revizer/client/channel/resend_ladder.h"

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {
namespace {

// HTTP/2's REFUSED_STREAM error code.
constexpr std::uint32_t kRefusedStream = 0x7;

}  // namespace

bool goes_again(UnaryCall& call, std::shared_ptr<const ConnectionLedger> by, StreamReport::Fate fate,
                bool server_answered) {
  using Fate = StreamReport::Fate;
  // Never read: a connection that reads nothing keeps nothing (the
  // connection budget paces those, admission bounds what each is given).
  if (fate == Fate::Unread) return true;
  // A refusal is the server's own word against the call: it gets no other.
  const bool refused = fate == Fate::Refused;
  if (!refused && by->vouches()) {
    call.voucher = std::move(by);
    return true;
  }
  // The server works: an answer is never taken back, so nothing is
  // weighed again when the call goes (docs/reconnects.md#word).
  if (!refused && server_answered) return true;
  if (!call.free_resend_used) {
    call.free_resend_used = true;
    return true;
  }
  // Refused again after its resend: the server is shedding load, and a
  // client that insists only adds to it.
  call.finish(fail(refused ? status_from_reset(kRefusedStream) : by->unanswered_status()));
  return false;
}

bool may_go_again(UnaryCall& call) {
  auto voucher = std::move(call.voucher);
  return !voucher || goes_again(call, std::move(voucher), StreamReport::Fate::Disowned, false);
}

}  // namespace revizer::client
