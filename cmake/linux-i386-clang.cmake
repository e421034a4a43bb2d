# Toolchain for the fuzzing build (build-fuzz/): clang in 32-bit mode, whose libFuzzer and
# sanitizer runtimes exist for i386, with the same i386 libraries as the g++ build.
include(${CMAKE_CURRENT_LIST_DIR}/linux-i386.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
