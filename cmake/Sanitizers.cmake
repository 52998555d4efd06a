# TESSARLY_SANITIZE: a comma-separated list of sanitizers (for example "address,undefined")
# that every target of the build is compiled and linked with, tests and benchmarks included.
# The flags go on the whole directory tree rather than on one target, so that the sanitizer
# runtime reaches every executable, whatever it links. scripts/sanitize builds and runs the
# suite with "address,undefined" (LeakSanitizer comes with AddressSanitizer on Linux).
set(TESSARLY_SANITIZE "" CACHE STRING
    "Sanitizers to build everything with, comma-separated (e.g. address,undefined)")

if(TESSARLY_SANITIZE)
  if(MSVC)
    # MSVC has AddressSanitizer only.
    if(NOT TESSARLY_SANITIZE STREQUAL "address")
      message(FATAL_ERROR "TESSARLY_SANITIZE: MSVC supports only \"address\"")
    endif()
    add_compile_options(/fsanitize=address)
  else()
    add_compile_options(-fsanitize=${TESSARLY_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${TESSARLY_SANITIZE})
    if(TESSARLY_SANITIZE MATCHES "undefined")
      # A report of undefined behaviour ends the process, so no test can pass over one.
      add_compile_options(-fno-sanitize-recover=undefined)
    endif()
  endif()
  message(STATUS "Sanitizers: ${TESSARLY_SANITIZE}")
endif()
