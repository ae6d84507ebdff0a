#pragma once

// How many calls a new connection is given: every call it can take, except
// one until its server acknowledges our SETTINGS once a connection has
// turned calls away unread. The rule: docs/reconnects.md#admission.

#include "revizer/client/channel/connection_ledger.h"

namespace revizer::client {

class Admission {
 public:
  // A new connection takes the calls from now on.
  void opened() { held_to_one_ = unread_seen_; }
  // Whether the current connection may be given another call now.
  bool admits(const ConnectionLedger& current) const {
    const bool one = held_to_one_ && !current.connection->settings_acknowledged();
    return !one || current.connection->streams_opened() < 1;
  }

  // The evidence of a connection's latest reports: whether they turned
  // calls away unread, or answered one.
  void weigh(const ConnectionLedger& ledger, bool unread, bool answered) {
    if (unread) unread_seen_ = true;
    // Kept a call before its server acknowledged our SETTINGS (answered
    // one, or went away having kept one): this server does not turn
    // connections away before it reads them.
    const auto& connection = *ledger.connection;
    if (!connection.settings_acknowledged() && (answered || (!connection.usable() && ledger.kept_a_call()))) {
      unread_seen_ = held_to_one_ = false;
    }
  }

 private:
  bool unread_seen_ = false;
  bool held_to_one_ = false;  // the current connection
};

}  // namespace revizer::client
