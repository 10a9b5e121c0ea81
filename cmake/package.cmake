# Installation (`make install`) and the Debian package (`make package`): the program, its
# manual page, the systemd unit, the application-menu entry with its icon, the settings file
# of the service and the README. The package's dependencies come from dpkg-shlibdeps.
include(GNUInstallDirs)

# The version is the program's own, as the web interface reports it.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/web/app.h version_line REGEX "kVersion = \"")
string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" ZOZUV_VERSION "${version_line}")
set(ZOZUV_MAINTAINER "Zozuv developers <zozuv@example.org>" CACHE STRING "Maintainer named in the Debian package")
string(TIMESTAMP ZOZUV_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # follows SOURCE_DATE_EPOCH

set(pkg ${CMAKE_BINARY_DIR}/packaging)
# The icon is drawn in code; a small program writes the PNG that the icon theme needs.
add_executable(write_icon EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/packaging/write_icon.cpp)
target_link_libraries(write_icon PRIVATE zz_web)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${pkg}/changelog @ONLY)
add_custom_command(OUTPUT ${pkg}/zozuv.png ${pkg}/changelog.gz ${pkg}/zozuv.1.gz
                   COMMAND write_icon ${pkg}/zozuv.png
                   COMMAND gzip -9nc ${pkg}/changelog > ${pkg}/changelog.gz
                   COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/zozuv.1 > ${pkg}/zozuv.1.gz
                   DEPENDS write_icon ${pkg}/changelog ${CMAKE_SOURCE_DIR}/packaging/zozuv.1
                   COMMENT "Writing the icon, the changelog and the manual page")
add_custom_target(packaging_files ALL DEPENDS ${pkg}/zozuv.png ${pkg}/changelog.gz ${pkg}/zozuv.1.gz)

install(TARGETS zozuv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The unit names the program by the prefix it is installed under, which `cmake --install
# --prefix` and CPack choose only at installation; each prefix gets a unit file of its own, so
# installations running at once never hand each other theirs.
install(CODE "
  set(ZOZUV_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(ZOZUV_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  string(MD5 unit_key \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/zozuv.service.in\" \"${pkg}/unit-\${unit_key}/zozuv.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"${pkg}/unit-\${unit_key}/zozuv.service\")
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zozuv.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/zozuv.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${pkg}/zozuv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zozuv-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/zozuv/prometheus)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright ${pkg}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The service reads /etc/default/zozuv whatever the prefix. The file will hold the page
# password, so only root reads it (systemd reads it before it drops to the service's user);
# the package keeps an administrator's edited copy on upgrades.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/default DESTINATION /etc/default RENAME zozuv
        PERMISSIONS OWNER_READ OWNER_WRITE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zozuv)
set(CPACK_PACKAGE_VERSION ${ZOZUV_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "network monitor with a Persian web page
Zozuv pings a list of hosts every few seconds, keeps every round-trip time on
disk, decides when a host is down and up again, records every outage and
serves its own web page in Persian, with Jalali dates. It runs as a service
and feeds Prometheus through /metrics.")
set(CPACK_PACKAGE_CONTACT ${ZOZUV_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZOZUV_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
