# Install rules (cmake --install): the test library, the board library and the
# other device libraries, the platform and simulation libraries they and the
# station need, the station program with its demo station folder, the public C
# header of the exports, and a CMake package configuration, so that a host
# program can
#
#   find_package(BrenvoltaFpTest CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE BrenvoltaFpTest::BrenvoltaFpTestApi)
#
# Libraries find each other beside themselves ($ORIGIN), as DLLs do; the
# station finds them in the library folder (host/CMakeLists.txt).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FP_INSTALL_LIBRARIES fpplatform OrmelFpSensorApi BrenvoltaFpSsdApi Usb Tolvex fpsim)
foreach(lib IN LISTS FP_INSTALL_LIBRARIES)
  set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
endforeach()
set_target_properties(BrenvoltaFpTestApi PROPERTIES INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH FP_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(station PROPERTIES INSTALL_RPATH "$ORIGIN/${FP_BIN_TO_LIB}")

# The public header is the imported target's interface.
target_include_directories(BrenvoltaFpTestApi INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS BrenvoltaFpTestApi EXPORT BrenvoltaFpTestTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${FP_INSTALL_LIBRARIES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS station RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/brenvolta/fp_test_api.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brenvolta)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/station/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/BrenvoltaFpTest/station
        PATTERN ".gitignore" EXCLUDE)

set(FP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/BrenvoltaFpTest)
install(EXPORT BrenvoltaFpTestTargets NAMESPACE BrenvoltaFpTest:: DESTINATION ${FP_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrenvoltaFpTestConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/BrenvoltaFpTestConfig.cmake
                              INSTALL_DESTINATION ${FP_PACKAGE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/BrenvoltaFpTestConfig.cmake DESTINATION ${FP_PACKAGE_DIR})
