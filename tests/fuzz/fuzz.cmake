# The fuzzing build (FERROWYN_FUZZ): included before the libraries are defined, so that every one of
# them is compiled with libFuzzer's coverage and the sanitizers. Needs clang 19 or later: older
# clang cannot compile libstdc++'s std::expected.
if(FERROWYN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FERROWYN_FUZZ needs clang: configure with CC=clang-19 CXX=clang++-19")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
