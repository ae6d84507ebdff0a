#pragma once

// A name lookup that ends by a deadline. The system's resolver cannot be
// interrupted, so it runs on a thread of its own: when the deadline passes
// first, that thread is left to finish by itself and its answer is dropped.

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error/io_error.h"
#include "support/result.h"

namespace revizer::common::google {

struct LookupFailure {
  bool timed_out = false;
  IoError error{};  // when not timed out
};

// The addresses of `host` (an address written as text, IPv6 with or without
// brackets, is taken as it is), in the resolver's order.
Result<std::vector<asio::ip::tcp::endpoint>, LookupFailure> lookup_host(const std::string& host, std::uint16_t port,
                                                                        std::chrono::steady_clock::time_point deadline);

}  // namespace revizer::common::google
