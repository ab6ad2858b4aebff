# The Debian package: `cpack -G DEB` in a build folder (Release) makes scrivo_<version>_<arch>.deb
# of what `cmake --install` installs, under /usr. Its dependencies come from the libraries
# it links (dpkg-shlibdeps), plus the Qt plug-ins loaded at run time.
set(CPACK_PACKAGE_NAME scrivo)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "Scrivo developers")
set(CPACK_PACKAGE_CONTACT "${SCRIVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measurement host that captures instrument screens")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "scrivo loads instrument add-ins and shows what an instrument displays. It\n\
comes with the Tavenor add-in for the 7612A and 7613B analyzers, which reads\n\
the analyzer's screen over GPIB, a serial line or TCP/IP, and the Rastova\n\
converter. Captures can be saved, copied, taken in series from a terminal,\n\
and traced command by command.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, which the programs reach through their RPATH.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# Loaded by Qt at run time, so no linker sees them: the display, the SVG icon, and the
# TIFF and other picture formats that scrivo capture --out writes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, qt6-image-formats-plugins")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
