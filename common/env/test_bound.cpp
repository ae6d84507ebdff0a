/*
 * Reads one millisecond bound from the environment, falling back whenever the value is absent or
 * is not an accepted number.
 */
#include "common/env/test_bound.h"

#include <charconv>
#include <cstdint>

#include "common/env/process_env.h"

namespace revizer::common {

std::chrono::milliseconds test_bound(std::string_view variable, std::chrono::milliseconds fallback) {
  constexpr std::int64_t kLongest = 3'600'000;
  const auto text = env_read_text(variable);
  if (!text) return fallback;
  std::int64_t ms = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, ms);
  // Trailing text as in "500ms", 0, a negative number or anything over an hour gives fallback.
  if (ec != std::errc() || stop != end || ms < 1 || ms > kLongest) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace revizer::common
