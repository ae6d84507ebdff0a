#pragma once

// https_token_endpoint.py as a child process: Python's HTTP server behind
// Python's TLS, answering every POST with {"id_token": token}.

#include <cstdint>
#include <memory>
#include <string>

#include "tests/peers/peer_process.h"

namespace revizer::peers {

class HttpsTokenEndpoint {
 public:
  HttpsTokenEndpoint(const std::string& cert, const std::string& key, const std::string& token);

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<PeerProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace revizer::peers
