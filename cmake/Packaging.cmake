# Installation of everything but the programs themselves (src/CMakeLists.txt installs those): the
# desktop entry, the application icon of the hicolor theme, the AppStream metainfo, the manual
# pages and, in the package's documentation folder, the copyright file and the changelog. Then the
# Debian package (`cpack -G DEB` in a Release build) and the cheap checks of all this for the test
# suite.

include(GNUInstallDirs)

set(DM_APP_ID com.quarnix.DeviceManager)
set(DM_PACKAGE_NAME quarnix-devicemanager)
set(DM_MAINTAINER "Quarnix <support@quarnix.com>")
set(DM_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DM_PACKAGE_NAME})
set(dm_resources ${PROJECT_SOURCE_DIR}/resources)
set(dm_package_tools ${PROJECT_SOURCE_DIR}/tools/package)
set(dm_package_out ${CMAKE_BINARY_DIR}/packaging)

# The newest entry of the changelog shown in the application dates the manual page; a changelog that
# has not caught up with project() is reported by the test "package_releases" as well.
file(STRINGS ${dm_resources}/changelog_public.md dm_changelog_heads REGEX "^## \\[")
list(GET dm_changelog_heads 0 dm_newest_release)
if(NOT dm_newest_release MATCHES "^## \\[([^]]+)\\] - ([0-9]+-[0-9]+-[0-9]+)")
    message(FATAL_ERROR "resources/changelog_public.md: no \"## [version] - YYYY-MM-DD\" entry")
endif()
set(DM_RELEASE_DATE ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(WARNING "resources/changelog_public.md starts at ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()

install(FILES ${dm_resources}/${DM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${dm_resources}/${DM_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Drawn by tools/artwork at every size the theme lists, and as SVG.
install(DIRECTORY ${dm_resources}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${dm_resources}/packaging/copyright DESTINATION ${DM_PACKAGE_DOCDIR})
install(FILES ${dm_resources}/packaging/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${DM_PACKAGE_NAME})

# Compressed documents, made with gzip -9n so that a rebuild gives the same bytes.
set(dm_package_documents ${dm_package_out}/changelog.gz)
foreach(program devicemanager devicemanager-cli)
    configure_file(${dm_resources}/packaging/${program}.1.in ${dm_package_out}/${program}.1 @ONLY)
    add_custom_command(OUTPUT ${dm_package_out}/${program}.1.gz
        COMMAND gzip -9nkf ${dm_package_out}/${program}.1
        DEPENDS ${dm_package_out}/${program}.1
        COMMENT "Compressing the manual page of ${program}"
        VERBATIM)
    list(APPEND dm_package_documents ${dm_package_out}/${program}.1.gz)
    install(FILES ${dm_package_out}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${dm_package_out}/changelog.gz
    COMMAND bash ${dm_package_tools}/debian-changelog.sh ${dm_resources}/changelog_public.md ${DM_PACKAGE_NAME}
            ${DM_MAINTAINER} ${dm_package_out}/changelog.gz
    DEPENDS ${dm_resources}/changelog_public.md ${dm_package_tools}/debian-changelog.sh
    COMMENT "Writing the Debian changelog"
    VERBATIM)
add_custom_target(dm_package_documents ALL DEPENDS ${dm_package_documents})
install(FILES ${dm_package_out}/changelog.gz DESTINATION ${DM_PACKAGE_DOCDIR})

# Optimised builds without sanitizers get Debian's hardening flags, as packages built with
# dpkg-buildflags do: fortified string functions, stack protection, a read-only GOT.
if(NOT DM_SANITIZE AND NOT DM_FUZZ)
    set(dm_optimised "$<NOT:$<CONFIG:Debug>>")
    target_compile_definitions(project_options INTERFACE "$<${dm_optimised}:_FORTIFY_SOURCE=2>")
    target_compile_options(project_options INTERFACE "$<${dm_optimised}:-fstack-protector-strong>")
    target_link_options(project_options INTERFACE "$<${dm_optimised}:LINKER:-z,relro,-z,now>")
endif()

# A stripped install (cpack, cmake --install --strip) also drops the compiler's notes, as dh_strip
# does; plain strip keeps them.
foreach(program devicemanager devicemanager-cli)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\")
        endif()")
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME ${DM_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Quarnix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DM_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "device manager for Quarnix networked laboratory instruments")
set(CPACK_PACKAGE_DESCRIPTION [=[
Device Manager finds the Quarnix instruments on the local network (power
supplies, beamline instruments, current transducers, and bipolar power
supplies behind a serial-to-Ethernet bridge), shows what each one reports,
changes their network settings (IP address, subnet mask, gateway, DHCP) one
at a time or many at once, and updates their firmware one device after
another.

A scan broadcasts a UDP query on the chosen network interfaces and,
optionally, sends it to every address of a range. devicemanager-cli is the
command line for scripts and terminals; it needs no display.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DM_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.quarnix.com/)
# dpkg-shlibdeps finds the libraries the programs link; the X11 platform plugin that Qt loads at
# run time is not one of them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Read by cpack: refuses builds that must not be shipped.
set(CPACK_DM_SANITIZE "${DM_SANITIZE}")
set(CPACK_DM_FUZZ "${DM_FUZZ}")
set(CPACK_DM_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagingCheck.cmake)
include(CPack)

# Cheap checks of the files above; tools/package/check-deb.sh does the slow one on a clean system.
if(DM_BUILD_TESTS)
    add_test(NAME package_desktop_entry
        COMMAND bash ${dm_package_tools}/check-metadata.sh desktop ${dm_resources}/${DM_APP_ID}.desktop)
    add_test(NAME package_metainfo
        COMMAND bash ${dm_package_tools}/check-metadata.sh metainfo ${dm_resources}/${DM_APP_ID}.metainfo.xml)
    add_test(NAME package_releases
        COMMAND bash ${dm_package_tools}/check-metadata.sh releases ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
    add_test(NAME package_install_layout
        COMMAND bash ${dm_package_tools}/check-install.sh ${CMAKE_BINARY_DIR} ${DM_APP_ID} ${DM_PACKAGE_NAME}
                ${PROJECT_VERSION})
    set_tests_properties(package_desktop_entry package_metainfo package_releases package_install_layout
        PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
