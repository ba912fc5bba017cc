# Compiler, cache and sanitizer settings shared by every target.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(BREVANTO_BUILD_TESTS "Build the test programs" ON)
option(BREVANTO_BUILD_BENCHMARKS "Build the benchmarks" ON)
set(BREVANTO_SANITIZER "" CACHE STRING
    "Sanitizers for every target, as -fsanitize takes them: thread, address,undefined, or empty")

# JUCE's core embeds __DATE__/__TIME__: without time_macros ccache never hits on it. The base
# folder and the unhashed working folder let every build folder and every clone share hits.
find_program(BREVANTO_CCACHE ccache)
if(BREVANTO_CCACHE)
    set(launcher "${CMAKE_COMMAND}" -E env
        CCACHE_SLOPPINESS=time_macros CCACHE_NOHASHDIR=1 CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
        "${BREVANTO_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# The fuzz targets: a build folder of its own, configured with clang. Everything is compiled
# with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage; only the fuzz
# programs link libFuzzer's driver (tests/fuzz).
option(BREVANTO_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
if(BREVANTO_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "BREVANTO_BUILD_FUZZERS needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(BREVANTO_SANITIZER)
    add_compile_options(-fsanitize=${BREVANTO_SANITIZER} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${BREVANTO_SANITIZER})
    if(BREVANTO_SANITIZER MATCHES "undefined")
        # Undefined behaviour ends the program, as the other sanitizers' findings do.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

# Warnings for the project's own sources (JUCE's are compiled with its own settings).
add_library(brevanto_warnings INTERFACE)
target_compile_options(brevanto_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-unused-parameter
    # GCC 12 reports false positives inside juce_ListenerList.h.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)
