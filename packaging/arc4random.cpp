// Linked into the wheel's module only (cmake/RevizerWheelLink.cmake). The
// static libstdc++ of GCC 12 calls arc4random in std::random_device, a glibc
// 2.36 function; defined here, the module asks nothing of glibc newer than
// 2.34. Draws from the same entropy source as the rest of the module.
#include <cstdint>
#include <cstdlib>

#include "platform/entropy.h"

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  // arc4random cannot fail; a kernel without an entropy source is past use.
  if (revizer::platform::fill_random(&value, sizeof value) != 0) std::abort();
  return value;
}
