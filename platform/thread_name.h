#pragma once

namespace revizer::platform {

// Names the calling thread (at most 15 bytes show), so that a process
// listing (top -H, ps -L), a debugger or a profiler tells the module's
// threads apart from the interpreter's and other libraries'. Best effort:
// a system without thread names keeps the inherited one.
void name_this_thread(const char* name) noexcept;

}  // namespace revizer::platform
