#pragma once

// Whether a call the server processed nothing of goes again, and on what:
// as if never sent when nobody read it, else on the word of the connection
// that handed it back, else on its one free resend, else it fails. The
// rule: docs/reconnects.md#resends.

#include <memory>

#include "revizer/client/channel/connection_ledger.h"
#include "revizer/client/http2/stream_report.h"
#include "revizer/client/http2/unary_call.h"

namespace revizer::client {

// Whether `call`, handed back by `by` with `fate`, goes again; one that
// does not is finished here. `server_answered`: the server answered a call
// on any connection lately (within the resend budget's window).
bool goes_again(UnaryCall& call, std::shared_ptr<const ConnectionLedger> by, StreamReport::Fate fate,
                bool server_answered);
// Whether a call about to be sent again may go: the word it waited on is
// weighed again; one that may not is finished here.
bool may_go_again(UnaryCall& call);

}  // namespace revizer::client
