# cmake --install: the library with its header, CMake package and pkg-config
# file; on host builds the stand-ins of the device libraries in a private
# folder beside it; the shipped configuration folders, the sample scene,
# soravel-render and the READMEs.
include(CMakePackageConfigHelpers)

set(SORAVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Soravel)
set(soravel_private_dir ${CMAKE_INSTALL_LIBDIR}/${SORAVEL_PRIVATE_LIB_SUBDIR})

# The device loads the library by its plain name; elsewhere it carries the
# version (libyeno_soravel.so.1.0.10, SONAME libyeno_soravel.so.1).
if(NOT ANDROID)
  set_target_properties(yeno_soravel PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

if(SORAVEL_HOST_BUILD)
  # The log and property stand-ins are linked, the others opened by path: all
  # of them live in the private folder, which the installed library searches.
  set_target_properties(yeno_soravel PROPERTIES INSTALL_RPATH "$ORIGIN/${SORAVEL_PRIVATE_LIB_SUBDIR}")
  install(TARGETS yenolog yenoprops knrt yeno_platform_common perf_utils
          LIBRARY DESTINATION ${soravel_private_dir} COMPONENT runtime)
endif()

install(TARGETS yeno_soravel EXPORT SoravelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(yeno_soravel PROPERTIES EXPORT_NAME soravel)
install(FILES ${PROJECT_SOURCE_DIR}/include/soravel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT SoravelTargets NAMESPACE Soravel:: DESTINATION ${SORAVEL_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/SoravelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/SoravelConfig.cmake
                              INSTALL_DESTINATION ${SORAVEL_INSTALL_CMAKEDIR}
                              PATH_VARS SORAVEL_INSTALL_CONFIGDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/SoravelConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/SoravelConfig.cmake ${CMAKE_BINARY_DIR}/cmake/SoravelConfigVersion.cmake
        DESTINATION ${SORAVEL_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so a moved
# install still works.
file(RELATIVE_PATH soravel_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" soravel_pc_to_prefix "${soravel_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/soravel.pc.in ${CMAKE_BINARY_DIR}/cmake/soravel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/soravel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/config/platform1 ${PROJECT_SOURCE_DIR}/config/platform2
        DESTINATION ${SORAVEL_INSTALL_CONFIGDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/samples/aloe_left.jpg ${PROJECT_SOURCE_DIR}/samples/aloe_disparity.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/soravel/samples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/aloe_compare.jpg DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/config/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/config COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/samples/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples COMPONENT runtime)
if(SORAVEL_HOST_BUILD)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/knrt/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/knrt COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/profiler/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/profiler
          COMPONENT runtime)
endif()

if(TARGET soravel-render)
  file(RELATIVE_PATH soravel_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(soravel-render PROPERTIES INSTALL_RPATH "$ORIGIN/${soravel_bin_to_lib}")
  install(TARGETS soravel-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

if(NOT ANDROID)
  include(${CMAKE_CURRENT_LIST_DIR}/SoravelPackage.cmake)
endif()
