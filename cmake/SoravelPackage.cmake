# cpack -G DEB: one Debian package of the installed files (prefix /usr), its
# Depends line derived from the binaries by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME soravel)
set(CPACK_PACKAGE_VENDOR "Soravel")
set(CPACK_PACKAGE_CONTACT "Soravel developers <soravel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Synthetic shallow depth of field (bokeh) for close-up camera frames")
set(CPACK_PACKAGE_DESCRIPTION
    "libyeno_soravel renders a synthetic shallow depth of field from a YUV camera frame and its disparity. This host build carries stand-ins of the device libraries, the shipped configurations, the sample scene and soravel-render.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The linked stand-ins live in the private folder, where dpkg-shlibdeps would
# not look on its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${soravel_private_dir})
# The Python module, when built, needs numpy at run time.
if(TARGET soravel_python)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-numpy)
endif()
include(CPack)
