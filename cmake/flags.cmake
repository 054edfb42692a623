# The warning and sanitizer flags of the tree's three projects: the program
# (CMakeLists.txt), the benchmarks (bench/) and the fuzzers (fuzz/), which
# include it through cmake/preamble.cmake. A project sets VARN_WERROR's
# default before it includes the preamble; the fuzzers set VARN_FUZZ, which
# adds libFuzzer's instrumentation to the sanitizers.
#
#   VARN_WERROR    warnings are errors
#   VARN_SANITIZE  AddressSanitizer and UndefinedBehaviorSanitizer
option(VARN_WERROR "Treat warnings as errors" OFF)
option(VARN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_compile_options(-Wall -Wextra)
if(VARN_WERROR)
  add_compile_options(-Werror)
endif()
if(VARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=fuzzer,address,undefined)
elseif(VARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(VARN_SANITIZED_BUILD=1)
endif()
