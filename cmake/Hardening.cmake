# The hardening Debian builds its programs with (`DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` on Debian 12): fortified libc calls, the strong stack protector, format checks,
# position-independent executables, read-only relocations and immediate binding. Applied to
# every target of the optimised builds (release, package, ci), so the warnings-as-errors build
# compiles exactly what ships. _FORTIFY_SOURCE needs optimisation, and the sanitizer and fuzz
# builds do their own checking, so debug and those builds are left alone.
option(VELMORA_HARDENING "Build with Debian's hardening flags in optimised builds" ON)

if(VELMORA_HARDENING AND NOT VELMORA_SANITIZE AND NOT VELMORA_BUILD_FUZZ)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options(
    "$<${optimised}:-D_FORTIFY_SOURCE=2>"
    "$<${optimised}:-fstack-protector-strong>"
    "$<${optimised}:-Wformat>"
    "$<${optimised}:-Werror=format-security>")
  add_link_options("$<${optimised}:LINKER:-z,relro>" "$<${optimised}:LINKER:-z,now>")
endif()
