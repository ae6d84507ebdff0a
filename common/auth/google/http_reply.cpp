/*
 * Parses one HTTP/1.x reply as its bytes arrive. feed appends to pending_ and runs step, a loop
 * over Stage. The Head stage cuts the head out up to its first empty line and hands it to
 * read_head, which records the status and picks the body framing. The body stages move bytes into
 * body_ through append_body, which holds the body to kMaxBodyBytes. read_ marks how far step has
 * consumed pending_, and finish, called at the end of the stream, decides whether what was read is
 * a whole reply.
 */
#include "common/auth/google/http_reply.h"

#include <algorithm>
#include <optional>

#include "common/error/io_error.h"
#include "text/ascii.h"

namespace revizer::common::google {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/1.x NNN" and an optional reason after a space: the status, else nothing.
std::optional<long> status_of(std::string_view line) {
  // For "HTTP/1.1 200 OK", line[7] is '1', line[8] a space, line[9..11] "200" and line[12] a
  // space, giving 200; "HTTP/1.1 200" of exactly 12 bytes also passes, while "HTTP/1.1 2000" fails
  // at line[12].
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || !is_digit(line[7]) || line[8] != ' ') return std::nullopt;
  if (!is_digit(line[9]) || !is_digit(line[10]) || !is_digit(line[11])) return std::nullopt;
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  return (line[9] - '0') * 100L + (line[10] - '0') * 10L + (line[11] - '0');
}

// Whether the last transfer coding listed is "chunked".
bool ends_chunked(std::string_view codings) {
  // Only the last coding counts: "gzip, chunked" is chunked, "chunked, gzip" is not.
  const auto comma = codings.rfind(',');
  const std::string_view last = trim_blanks(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
  return unicode::equals_ignoring_ascii_case(last, "chunked");
}

std::string excerpt(std::string_view text) { return quote_debug(text.substr(0, 100)); }

// A decimal number, capped just above `cap`; nothing when `text` is not one.
std::optional<std::uint64_t> decimal_capped(std::string_view text, std::uint64_t cap) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    // Saturating at cap + 1 keeps the value from overflowing while still showing that it is too
    // big: with the body cap, a twenty-digit Content-Length ends as 1048577, and read_head rejects
    // it.
    value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), cap + 1);
  }
  return value;
}

Unexpected<std::string> head_too_long() {
  return fail("the reply head is longer than " + std::to_string(HttpReplyReader::kMaxHeadBytes) + " bytes");
}
Unexpected<std::string> line_too_long() {
  return fail("a line of the reply is longer than " + std::to_string(HttpReplyReader::kMaxHeadBytes) + " bytes");
}
Unexpected<std::string> body_too_long() {
  return fail("the reply body is longer than " + std::to_string(HttpReplyReader::kMaxBodyBytes) + " bytes");
}

}  // namespace

bool HttpReplyReader::take_line(std::string_view& line) {
  // The line view points into pending_, so it holds only until pending_ next changes; a bare "\n"
  // ends a line as well as "\r\n".
  const auto end = pending_.find('\n', read_);
  if (end == std::string::npos) return false;
  line = std::string_view(pending_).substr(read_, end - read_);
  if (line.ends_with('\r')) line.remove_suffix(1);
  read_ = end + 1;
  return true;
}

Result<bool, std::string> HttpReplyReader::feed(std::string_view bytes) {
  if (stage_ == Stage::Done) return true;
  if (!bytes.empty()) received_any_ = true;
  pending_.append(bytes);
  auto complete = step();
  // Erasing the consumed prefix, even after a failure, leaves only unconsumed bytes in pending_,
  // so the size checks in step measure only what is still waiting.
  pending_.erase(0, read_);
  read_ = 0;
  return complete;
}

Result<bool, std::string> HttpReplyReader::step() {
  // Waits for more of a line unless what is pending is already too long for one.
  const auto more_or_too_long = [&]() -> Result<bool, std::string> {
    if (pending_.size() - read_ > kMaxHeadBytes) return line_too_long();
    return false;
  };
  for (;;) {
    std::string_view line;
    switch (stage_) {
      case Stage::Head: {
        // Up to and including the first empty line after the status line;
        // empty lines before the status line are skipped.
        std::size_t scan = read_;
        std::optional<std::size_t> end;
        for (auto next = pending_.find('\n', scan); next != std::string::npos; next = pending_.find('\n', scan)) {
          std::string_view text = std::string_view(pending_).substr(scan, next - scan);
          if (text.ends_with('\r')) text.remove_suffix(1);
          // Blank lines before the status line move read_ itself forward, so they neither count
          // towards kMaxHeadBytes nor reach read_head; once a non-empty line is seen, scan is past
          // read_ and the next blank line ends the head.
          if (text.empty() && scan == read_) {
            read_ = scan = next + 1;
            continue;
          }
          scan = next + 1;
          if (text.empty()) {
            end = scan;
            break;
          }
        }
        if (!end) {
          // With no end yet, it waits for more unless the partial head already exceeds the limit.
          if (pending_.size() - read_ > kMaxHeadBytes) return head_too_long();
          return false;
        }
        if (*end - read_ > kMaxHeadBytes) return head_too_long();
        const std::string head = pending_.substr(read_, *end - read_);
        read_ = *end;
        if (auto read = read_head(head); !read) return fail(std::move(read).error());
        // After an interim 1xx head, read_head leaves stage_ at Head, so the loop goes on to parse
        // the next head from the same bytes.
        continue;
      }
      case Stage::Sized:
      case Stage::ChunkData: {
        // Takes what is both needed and available; remaining_ reaching zero finishes a sized body,
        // or moves a chunk on to the line end after its data.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, pending_.size() - read_));
        if (auto appended = append_body(count); !appended) return fail(std::move(appended).error());
        remaining_ -= count;
        if (remaining_ != 0) return false;
        stage_ = stage_ == Stage::Sized ? Stage::Done : Stage::ChunkEnd;
        continue;
      }
      case Stage::ToEnd: {
        if (auto appended = append_body(pending_.size() - read_); !appended) return fail(std::move(appended).error());
        // This framing never completes here: everything is body until finish sees the end of the
        // stream.
        return false;
      }
      case Stage::ChunkSize: {
        if (!take_line(line)) return more_or_too_long();
        // Hex digits, then optional extensions after ";".
        const std::string_view digits = trim_blanks(line.substr(0, line.find(';')));
        std::uint64_t size = 0;
        for (const char c : digits) {
          const int value = is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
          if (value < 0) return fail("malformed chunk size line: " + excerpt(line));
          // Saturating at kMaxBodyBytes + 1 keeps long digit runs from overflowing; the check
          // below then rejects the chunk before any of its data is read, as it does any chunk that
          // would push the whole body past the limit.
          size = std::min<std::uint64_t>(size * 16 + static_cast<std::uint64_t>(value), kMaxBodyBytes + 1);
        }
        // A line with no digits before ";", such as an empty line, is malformed.
        if (digits.empty()) return fail("malformed chunk size line: " + excerpt(line));
        if (body_.size() + size > kMaxBodyBytes) return body_too_long();
        remaining_ = size;
        // A zero size marks the last chunk; trailer lines follow up to an empty line and are
        // dropped.
        stage_ = size == 0 ? Stage::Trailers : Stage::ChunkData;
        continue;
      }
      case Stage::ChunkEnd: {
        if (!take_line(line)) return more_or_too_long();
        if (!line.empty()) return fail("malformed chunk: its data is not followed by a line end");
        stage_ = Stage::ChunkSize;
        continue;
      }
      case Stage::Trailers: {
        if (!take_line(line)) return more_or_too_long();
        if (line.empty()) stage_ = Stage::Done;
        continue;
      }
      case Stage::Done:
        return true;
    }
  }
}

Status<std::string> HttpReplyReader::read_head(std::string_view head) {
  std::size_t start = 0;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  bool first = true;
  while (start < head.size()) {
    const auto end = head.find('\n', start);
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      const auto status = status_of(line);
      if (!status) return fail("malformed status line: " + excerpt(line));
      status_ = *status;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim_blanks(line.substr(0, colon));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (unicode::equals_ignoring_ascii_case(name, "transfer-encoding")) {
      // A later Transfer-Encoding header replaces what an earlier one said.
      chunked = ends_chunked(value);
    } else if (unicode::equals_ignoring_ascii_case(name, "content-length")) {
      const auto parsed = decimal_capped(value, kMaxBodyBytes);
      if (!parsed) return fail("malformed Content-Length: " + excerpt(value));
      // A repeated Content-Length is accepted only when it has the same value.
      if (length && *length != *parsed) return fail(std::string("conflicting Content-Length headers"));
      length = parsed;
    }
  }
  if (status_ >= 100 && status_ < 200) return Ok{};  // an interim reply: the real one follows
  // 204 and 304 have no body whatever the headers say; otherwise chunked framing wins over
  // Content-Length, and with neither, the body runs to the end of the stream.
  if (status_ == 204 || status_ == 304) {
    stage_ = Stage::Done;
  } else if (chunked) {
    stage_ = Stage::ChunkSize;
  } else if (length) {
    // Because of the cap in decimal_capped, a length too large for the limit arrives here as
    // kMaxBodyBytes + 1.
    if (*length > kMaxBodyBytes) return body_too_long();
    remaining_ = *length;
    stage_ = remaining_ == 0 ? Stage::Done : Stage::Sized;
  } else {
    stage_ = Stage::ToEnd;
  }
  return Ok{};
}

Status<std::string> HttpReplyReader::append_body(std::size_t count) {
  // The limit is checked before any byte is copied, so body_ never exceeds kMaxBodyBytes.
  if (body_.size() + count > kMaxBodyBytes) return body_too_long();
  body_.append(pending_, read_, count);
  read_ += count;
  return Ok{};
}

Status<std::string> HttpReplyReader::finish() {
  switch (stage_) {
    case Stage::Done:
      return Ok{};
    case Stage::ToEnd:
      stage_ = Stage::Done;
      return Ok{};
    case Stage::Head:
      // A stream that sent no bytes at all gets a different text from a head that was cut short.
      return fail(std::string(received_any_ ? "the connection ended inside the reply head" : "Empty reply from server"));
    case Stage::Sized:
      return fail("transfer closed with " + std::to_string(remaining_) + " bytes remaining to read");
    default:
      return fail(std::string("transfer closed with outstanding read data remaining"));
  }
}

}  // namespace revizer::common::google
