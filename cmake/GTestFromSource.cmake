# GoogleTest built from the sources Debian ships in /usr/src/googletest
# (libgtest-dev), for builds whose ABI the installed libraries do not match:
# the 32-bit build (-m32) of CI. Defines the GTest::gtest, GTest::gtest_main,
# GTest::gmock and GTest::gmock_main targets that find_package(GTest) gives.
set(FP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for builds of another ABI")
if(NOT EXISTS ${FP_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${FP_GTEST_SOURCE_DIR} (install libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${FP_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})  # GoogleTest 1.12 defines them itself
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
