/*
 * Names the calling thread via pthread_setname_np, whose form differs on Apple and Linux; other
 * systems do nothing.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace revizer::platform {

// Apple's call names only the calling thread, Linux's needs pthread_self(); results are discarded,
// so a failure keeps the inherited name.
void name_this_thread(const char* name) noexcept {
#if defined(__APPLE__)
  (void)pthread_setname_np(name);
#elif defined(__linux__)
  (void)pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace revizer::platform
