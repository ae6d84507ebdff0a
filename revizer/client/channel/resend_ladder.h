#pragma once

// Whether a call the server processed nothing of goes again: as if never
// sent when nobody read it; once at once, as gRPC's transparent retry does;
// after that on the resend budget, unless refused. The rule:
// docs/reconnects.md#resends.

#include "revizer/client/http2/stream_report.h"
#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

// Whether `call`, handed back with `fate`, goes again; one that does not is
// finished here.
bool goes_again(UnaryCall& call, StreamReport::Fate fate);

}  // namespace revizer::client
