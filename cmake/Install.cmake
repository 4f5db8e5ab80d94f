# Where everything goes on installation (cmake --install, and the Debian packages of
# cmake/Packaging.cmake). Components: "engine" (the programs, library, driver image, unit, man
# pages: what a server needs), "dev" (header, pkg-config file, the library's link name), "viewer"
# (nimbrelgui), "setup" (the windowed setup utility). The monitoring service installs its own files (service/CMakeLists.txt).
#
#   /usr/bin/veskd                       the console program
#   /usr/libexec/vesk/vesk-host          the host the library starts (its fixed place)
#   /usr/bin/vesk-host                   -> ../libexec/vesk/vesk-host, for administrators
#   /usr/lib/<multiarch>/libvesklib.so.1 the engine library
#   /usr/lib/vesk/vesk.sys               the driver image (veskd install /usr/lib/vesk)
#   /usr/include/vesk/vesklib.h, /usr/lib/<multiarch>/pkgconfig/vesklib.pc
#   /usr/lib/systemd/system/vesk.service, man pages, /usr/share/doc/vesk
# The engine's places are a system's: the library looks for /usr/libexec/vesk/vesk-host, the unit
# and the Debian packages use /usr. CMake's own default (/usr/local) becomes /usr; any other
# prefix (-DCMAKE_INSTALL_PREFIX=/opt/vesk) is kept, and its programs find the library and the
# host relative to themselves.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

set(VESK_DRIVER_DIR lib/vesk)
set(VESK_SYSTEMD_DIR lib/systemd/system)

# Outside the system's own prefix the programs find the library beside them.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(VESK_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

set(vesk_engine_programs veskd vesk-host)
foreach(program IN LISTS vesk_engine_programs)
    if(VESK_INSTALL_RPATH)
        set_target_properties(${program} PROPERTIES INSTALL_RPATH "${VESK_INSTALL_RPATH}")
    endif()
endforeach()

install(TARGETS veskd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT engine)
install(TARGETS vesk-host RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vesk COMPONENT engine)
install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK ../${CMAKE_INSTALL_LIBEXECDIR}/vesk/vesk-host \"\${bindir}/vesk-host\" SYMBOLIC)"
    COMPONENT engine)
install(TARGETS vesklib
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT engine NAMELINK_SKIP)
install(TARGETS vesklib
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY)
install(FILES $<TARGET_FILE:vesk_driver_image> DESTINATION ${VESK_DRIVER_DIR} RENAME vesk.sys
        COMPONENT engine)
# Installed as a file (for its name), so stripped here when the targets are (cmake --install
# --strip, and CPack): the host needs only its dynamic symbols.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VESK_DRIVER_DIR}/vesk.sys\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT engine)

install(FILES ${PROJECT_SOURCE_DIR}/engine/include/vesk/vesklib.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk COMPONENT dev)
configure_file(${PROJECT_SOURCE_DIR}/packaging/vesklib.pc.in ${CMAKE_BINARY_DIR}/packaging/vesklib.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vesklib.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/vesk.service.in
               ${CMAKE_BINARY_DIR}/packaging/vesk.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/vesk.service DESTINATION ${VESK_SYSTEMD_DIR}
        COMPONENT engine)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/architecture.md
              ${PROJECT_SOURCE_DIR}/docs/host-control.md ${PROJECT_SOURCE_DIR}/docs/port-protocol.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT engine)

# Man pages from their scdoc sources; without scdoc the build goes on without them.
find_program(VESK_SCDOC scdoc)
if(VESK_SCDOC)
    set(vesk_man_pages veskd.1 vesk-host.8)
    set(vesk_man_outputs)
    foreach(page IN LISTS vesk_man_pages)
        set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.scd)
        set(output ${CMAKE_BINARY_DIR}/man/${page})
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${VESK_SCDOC} < ${source} > ${output}
            DEPENDS ${source}
            COMMENT "Man page ${page}")
        list(APPEND vesk_man_outputs ${output})
        string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
        install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT engine)
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${vesk_man_outputs})
else()
    message(WARNING "scdoc not found: the man pages are not built (scripts/deps.sh installs it)")
endif()

# The windowed programs, when the viewer and the setup utility are part of the build. "setup" is
# too plain a name for /usr/bin: it lives with the driver file it installs, which must lie beside
# it.
if(TARGET nimbrelgui)
    install(TARGETS nimbrelgui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT viewer)
endif()
if(TARGET setup)
    install(TARGETS setup RUNTIME DESTINATION ${VESK_DRIVER_DIR} COMPONENT setup)
endif()
