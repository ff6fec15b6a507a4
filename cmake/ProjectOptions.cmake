# Build rules shared by every target of the project.
#
# - Exact single-precision results and IEEE infinities/NaN are relied on: no
#   contraction into fused multiply-adds, never -ffast-math.
# - Our own code builds without warnings; FP_WERROR (on in CI) makes them
#   errors, off by default so that a newer compiler's new warnings cannot stop
#   a user's build.
# - Symbols are hidden unless a header marks them for export.

option(FP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FP_WERROR "Treat warnings in the project's own code as errors" OFF)
option(FP_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only), instead of the tests" OFF)

add_compile_options(-ffp-contract=off -fno-fast-math)
# 32-bit x86 builds compute in SSE2 registers as x86-64 does: the x87 unit's
# wider intermediates would give other bits (SSE2 is also the default target of
# the Windows DLL's compiler).
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(FP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # g++ 12 reports impossible sizes, and members of std::regex and std::function
  # as uninitialised, inside the standard library once the sanitizers' checks are
  # inlined; the plain build keeps these warnings as errors.
  add_compile_options(-Wno-stringop-overflow -Wno-array-bounds -Wno-alloc-size-larger-than
                      -Wno-maybe-uninitialized)
  # The libraries keep the build type's optimisation here too. At -O1 the
  # compiler leaves the small helpers of the image loops (column steps, lane
  # transposes) as calls with their vectors on the checked stack, and the walks
  # over the synthetic set took a quarter longer; compiling the libraries at
  # -O2 costs a few per cent of the build's work.
endif()

# The fuzz build: every unit instrumented for libFuzzer's coverage and checked
# by both sanitizers; tests/fuzz links each target with libFuzzer's main.
if(FP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FP_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# fp_project_target(<target>): our own warning rules for a target of ours.
function(fp_project_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(FP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# fp_test_code(<target>): a target of test code (fixtures, cases, fuzz replays) is
# compiled without optimisation in every build type. Test code is four fifths of the
# build's work and little of its run time; the libraries under test keep the build
# type's optimisation, so a Release or sanitizer run still tests the optimised units.
#
# Test executables also share one precompiled header (tests/support/test_pch.h:
# GoogleTest and common standard headers), built once by fp_test_pch
# (tests/CMakeLists.txt) with the same flags: parsing those headers was about a
# quarter of each test file's compile. The compiler refuses a header built with
# other flags (-Winvalid-pch, an error under FP_WERROR), so a mismatch shows.
# Static libraries of test code compile with -fPIC, which the header's -fPIE
# does not fit; they are few and keep no header.
option(FP_TEST_PCH "Share one precompiled header among the test executables" ON)
#
# Test executables compile their files in unity batches of FP_TEST_UNITY (0: one
# file at a time): most of a test file's compile is instantiating and emitting
# the same GoogleTest and standard templates again, which a batch does once (a
# clean plain build takes a third less). Files whose file-local names clash with
# another file's are listed in tests/CMakeLists.txt and compile alone.
set(FP_TEST_UNITY 8 CACHE STRING "Test files per unity batch of a test executable (0: no unity build)")
#
# Test executables link as position-dependent programs (-no-pie; their objects
# stay -fPIE, which such a program takes as it is): CTest starts one process per
# case, over two thousand a run, and a PIE test program first relocates and
# copies every page of its pointer tables (the sanitizers' records of each
# check and global make them tens of megabytes), a quarter of a short case's
# time under the sanitizers.
function(fp_test_code target)
  target_compile_options(${target} PRIVATE -O0)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -no-pie)
    if(FP_TEST_UNITY GREATER 0)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FP_TEST_UNITY})
    endif()
  endif()
  if(FP_TEST_PCH AND TARGET fp_test_pch AND type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM fp_test_pch)
  endif()
endfunction()

# fp_sources(<var> <dir>...): the sources of the given folders. Folders list their
# files by glob so that adding a unit needs no edit of a shared build file.
function(fp_sources var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# fp_add_test(<name> DIRS <dir>... LIBS <lib>...): one GoogleTest executable built
# from the given test folders, each case registered with CTest. The cases of a
# program named in FP_LONG_TEST_PROGRAMS start first in a parallel run (a higher
# COST; the first program named starts first): a walk of a minute that started
# last would leave the other cores idle at the end of the run. It changes only
# the order, never what runs.
function(fp_add_test name)
  cmake_parse_arguments(T "" "" "DIRS;LIBS" ${ARGN})
  list(LENGTH FP_LONG_TEST_PROGRAMS count)
  list(FIND FP_LONG_TEST_PROGRAMS ${name} index)
  set(cost 0)
  if(index GREATER_EQUAL 0)
    math(EXPR cost "100 * (${count} - ${index})")
  endif()
  fp_sources(srcs ${T_DIRS})
  if(NOT srcs OR FP_FUZZ)  # the fuzz build builds its targets only
    return()
  endif()
  add_executable(${name} ${srcs})
  fp_project_target(${name})
  fp_test_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 COST ${cost})
endfunction()
