# How the extension module links for a wheel (pyproject.toml turns this on;
# the project's own builds and tests leave it off). The module itself then
# asks for glibc 2.34 and no libstdc++ at all, so it loads whatever C++
# runtime a system has, beside other extensions that bring their own copies
# of the same libraries (scripts/build-wheel shows what sets the wheel's tag,
# and binds the one GCC 12 symbol of the bundled ICU to its older version):
# - libstdc++ is linked statically: GCC 12's asks for GLIBCXX_3.4.30, which
#   older systems lack, so glibc alone sets the module's platform tag. Its
#   symbols are not exported (--exclude-libs), so the module's one export
#   stays its PyInit function and nothing in it binds to another extension's
#   C++ runtime, or the other way round. Its std::random_device would ask for
#   glibc 2.36 (arc4random): packaging/arc4random.cpp stands in.
# - libgcc stays shared (libgcc_s, which every system has): the archive's
#   unwinder asks for glibc 2.35 (_dl_find_object).
# - The other libraries stay shared and auditwheel bundles them: of Debian's
#   archives only OpenSSL's are position-independent (ICU's, libsodium's,
#   nghttp2's and libidn2's cannot go into a shared object).
option(REVIZER_WHEEL_LINK "Link the extension module for a portable wheel" OFF)

function(revizer_wheel_link_module target)
  if(NOT REVIZER_WHEEL_LINK)
    return()
  endif()
  if(REVIZER_SANITIZE)
    message(FATAL_ERROR "REVIZER_WHEEL_LINK and REVIZER_SANITIZE do not go together")
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/packaging/arc4random.cpp)
  target_link_libraries(${target} PRIVATE revizer_platform)
  target_link_options(${target} PRIVATE -static-libstdc++ LINKER:--exclude-libs,ALL LINKER:--as-needed)
endfunction()
