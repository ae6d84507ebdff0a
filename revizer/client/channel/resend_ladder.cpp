#include "revizer/client/channel/resend_ladder.h"

#include "revizer/client/http2/grpc_protocol.h"

namespace revizer::client {
namespace {

// HTTP/2's REFUSED_STREAM error code.
constexpr std::uint32_t kRefusedStream = 0x7;

}  // namespace

bool goes_again(UnaryCall& call, StreamReport::Fate fate) {
  // Never read: a connection that reads nothing keeps nothing (the
  // connection budget paces those, admission bounds what each is given).
  if (fate == StreamReport::Fate::Unread) return true;
  // The first hand-back goes again at once, as gRPC's transparent retry;
  // a disowned call after it draws on the resend budget.
  if (++call.read_hand_backs == 1 || fate != StreamReport::Fate::Refused) return true;
  // Refused again after its resend: the server is shedding load, and a
  // client that insists only adds to it.
  call.finish(fail(status_from_reset(kRefusedStream)));
  return false;
}

}  // namespace revizer::client
