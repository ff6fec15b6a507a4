# The install test (cmake -P): installs the build into a fresh temporary
# prefix, checks what landed there, builds the C host of tests/install/host
# against it with find_package(BrenvoltaFpTest CONFIG) and runs it. The prefix
# and the host's build folder are removed at the end.
#
# Variables: BUILD_DIR, SOURCE_DIR (tests/install), WORK_DIR, GENERATOR,
# C_COMPILER, C_FLAGS, LINK_FLAGS.
set(prefix ${WORK_DIR}/prefix)
set(hostBuild ${WORK_DIR}/host)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(lastOutput "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What an installation holds.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(expected
        "libBrenvoltaFpTestApi.so" "libOrmelFpSensorApi.so" "libBrenvoltaFpSsdApi.so" "libUsb.so" "libTolvex.so"
        "libfpplatform.so" "bin/station" "include/brenvolta/fp_test_api.h" "BrenvoltaFpTestConfig.cmake"
        "BrenvoltaFpTestTargets.cmake" "share/BrenvoltaFpTest/station/AppConfig.ini"
        "share/BrenvoltaFpTest/station/main.plan")
  string(REPLACE "." "\\." pattern "${expected}")
  set(found FALSE)
  foreach(path IN LISTS installed)
    if(path MATCHES "(^|/)${pattern}$")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "not installed: ${expected}\ninstalled:\n${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/host -B ${hostBuild} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${hostBuild})
run(${hostBuild}/fp_test_host)
message(STATUS "${lastOutput}")
if(NOT lastOutput MATCHES "host checks passed")
  message(FATAL_ERROR "the host's checks did not pass:\n${lastOutput}")
endif()

# The installed station runs its demo job from the installation alone.
run(${prefix}/bin/station --no-colour --module none FP_GetLibVersion)
message(STATUS "${lastOutput}")
if(NOT lastOutput MATCHES "< [^\n]*V")
  message(FATAL_ERROR "the installed station did not run the library:\n${lastOutput}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
