# Debian packages with CPack (cpack -G DEB in the build directory, after the build), one per
# component of cmake/Install.cmake:
#   vesk       the engine for a server: veskd, vesk-host, libvesklib, vesk.sys, vesk.service
#   vesk-dev   vesklib.h, vesklib.pc and the library's link name
#   nimbrel    the viewer (Qt): what a workstation needs, nothing of the engine
#   vesk-setup the setup utility (Qt), beside the driver image it installs
#   nimbreld   the monitoring service (its unit included, enabled and started on installation)
# Library dependencies come from dpkg-shlibdeps; the maintainer scripts are in packaging/debian.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "Tallowmere")
set(CPACK_PACKAGE_CONTACT "Vesk maintainers <vesk@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-system activity monitor")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vesk)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
# The packages carry stripped programs (a quarter of the size); the build directory keeps the
# debug information of the same build.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL engine dev viewer setup Unspecified)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for libvesklib.so.1, so that packages built against it depend on vesk.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs load themselves (the driver image through the host) are not seen by
# dpkg-shlibdeps; the private library directory keeps it from looking for vesklib elsewhere.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)

set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME vesk)
# adduser: postinst makes the group vesk with addgroup.
set(CPACK_DEBIAN_ENGINE_PACKAGE_DEPENDS "fuse3, adduser")
set(CPACK_DEBIAN_ENGINE_DESCRIPTION
    "file-system activity monitor: engine, host and console\nThe driver host watches configured directories (eBPF or FUSE) and hands every\nfile operation to clients of the engine library; veskd prints them.")
# Our own postinst and postrm replace the ones CPack writes to run ldconfig for the library; the
# ldconfig trigger does that instead.
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm;${PROJECT_SOURCE_DIR}/packaging/debian/triggers")
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vesk (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "file-system activity monitor: engine library development files")

# The viewer talks to a service over HTTP and links nothing of the engine: its dependencies are
# the libraries dpkg-shlibdeps finds (Qt, libcurl, zlib, ...), so a workstation gets no engine.
set(CPACK_DEBIAN_VIEWER_PACKAGE_NAME nimbrel)
set(CPACK_DEBIAN_VIEWER_DESCRIPTION "file-system activity monitor: viewer")

set(CPACK_DEBIAN_SETUP_PACKAGE_NAME vesk-setup)
set(CPACK_DEBIAN_SETUP_PACKAGE_DEPENDS "vesk (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_SETUP_DESCRIPTION "file-system activity monitor: windowed setup utility")

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME nimbreld)
# init-system-helpers: deb-systemd-helper and deb-systemd-invoke of the maintainer scripts;
# adduser: postinst makes the service's account nimbrel.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "vesk (= ${CPACK_PACKAGE_VERSION}), init-system-helpers (>= 1.54~), adduser")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "file-system activity monitor: monitoring service")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/nimbreld/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/nimbreld/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/nimbreld/postrm")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
