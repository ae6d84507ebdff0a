#pragma once

// Reads one HTTP/1.x reply from the bytes of a connection: the status line
// and headers, then a body framed by Transfer-Encoding: chunked, by
// Content-Length, or by the end of the stream. Interim 1xx replies are
// skipped. Only what the identity-token fetch needs: trailers are read and
// dropped, and no content coding is undone (the requests ask for none).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace revizer::common::google {

class HttpReplyReader {
 public:
  // A token reply is a few kilobytes; these bound what a broken or hostile
  // peer can make the fetch hold.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

  // Takes the next bytes of the stream: true once the reply is complete
  // (bytes after it are ignored). Fails with what is wrong with the reply.
  Result<bool, std::string> feed(std::string_view bytes);
  // The stream has ended: fails unless the reply is complete by then (a
  // body without a length runs to the end of the stream).
  Status<std::string> finish();

  long status() const { return status_; }
  std::size_t body_bytes() const { return body_.size(); }
  std::string take_body() { return std::move(body_); }

 private:
  enum class Stage { Head, Sized, ToEnd, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

  Result<bool, std::string> step();
  Status<std::string> read_head(std::string_view head);
  Status<std::string> append_body(std::size_t count);
  // One line of `pending_` from `read_` on (without its line end), or nothing yet.
  bool take_line(std::string_view& line);

  Stage stage_ = Stage::Head;
  std::string pending_;
  std::size_t read_ = 0;  // bytes of `pending_` already consumed
  bool received_any_ = false;
  long status_ = 0;
  std::uint64_t remaining_ = 0;  // of the sized body or of the current chunk
  std::string body_;
};

}  // namespace revizer::common::google
