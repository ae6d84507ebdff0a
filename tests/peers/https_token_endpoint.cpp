/*
 * Runs https_token_endpoint.py as a child process and reads its port from the first line it
 * prints. The port stays 0, so ok() is false, if no line arrives within 20 seconds or it is not a
 * number up to 65535.
 */
#include "tests/peers/https_token_endpoint.h"

#include <charconv>

namespace revizer::peers {

HttpsTokenEndpoint::HttpsTokenEndpoint(const std::string& cert, const std::string& key, const std::string& token) {
  process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
      REVIZER_PYTHON, REVIZER_PEERS_DIR "/https_token_endpoint.py", "--cert", cert, "--key", key, "--token", token});
  // Its first line is the port, once it listens.
  const auto line = process_->read_line(std::chrono::seconds(20));
  unsigned port = 0;
  if (line && std::from_chars(line->data(), line->data() + line->size(), port).ec == std::errc() && port <= 65535) {
    port_ = static_cast<std::uint16_t>(port);
  }
}

}  // namespace revizer::peers
