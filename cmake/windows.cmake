# What the Windows build takes instead of the Linux packages: the header-only libraries
# ({fmt}, nlohmann-json, cpp-httplib for the tests) from Debian's own headers, which hold no
# Linux code, seen through a folder of their own so that no other system header leaks in;
# zlib from mingw-w64; GoogleTest built from Debian's sources. Everything else is Windows' own.
set(FERROWYN_HOSTINC ${CMAKE_BINARY_DIR}/hostinc)
file(MAKE_DIRECTORY ${FERROWYN_HOSTINC})
foreach(h fmt nlohmann httplib.h)
  if(NOT EXISTS ${FERROWYN_HOSTINC}/${h})
    file(CREATE_LINK /usr/include/${h} ${FERROWYN_HOSTINC}/${h} SYMBOLIC)
  endif()
endforeach()

add_library(fmt_headers INTERFACE)
target_include_directories(fmt_headers SYSTEM INTERFACE ${FERROWYN_HOSTINC})
target_compile_definitions(fmt_headers INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_headers)

add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${FERROWYN_HOSTINC})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

# The static zlib: the executable must not need a zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

if(FERROWYN_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Newer GoogleTest sources name these targets themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
