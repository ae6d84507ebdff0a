#pragma once

// How long the channel remembers what the server showed: the answers that
// pay into the resend budget, the connections that showed a pattern or
// turned calls away unread, how long the answers took. Older evidence says
// nothing of the server now (docs/reconnects.md#resend-budget).

#include <chrono>

namespace revizer::client {

inline constexpr std::chrono::seconds kRecentWindow{10};

}  // namespace revizer::client
