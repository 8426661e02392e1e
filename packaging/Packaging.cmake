# Installation and the Debian package.
#
# Layout of an installation (the .deb installs it at /):
#   opt/talvorsign/TalvorSign.app/Contents/MacOS/talvorsign           the agent
#   opt/talvorsign/TalvorSign.app/Contents/MacOS/talvorsign-backend   the signing core
#   opt/talvorsign/TalvorSign.app/Contents/Frameworks/                the token's PKCS#11 module goes here
#   usr/bin/talvorsign                                                the launcher
#   usr/share/applications/com.talvor.talvorsign.desktop              declares the sign-request URL schemes
#   usr/share/icons/hicolor/scalable/apps/talvorsign.svg
#
# Build it with `./dev deb` (or `cpack -G DEB` in a build folder).

set(TALVOR_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(TALVOR_INSTALL_BUNDLE "opt/talvorsign/TalvorSign.app")

install(TARGETS talvorsign RUNTIME DESTINATION "${TALVOR_INSTALL_BUNDLE}/Contents/MacOS")
install(TARGETS talvor_webview LIBRARY DESTINATION "${TALVOR_INSTALL_BUNDLE}/Contents/PlugIns")
if(TARGET talvorsign-backend)
  install(TARGETS talvorsign-backend RUNTIME DESTINATION "${TALVOR_INSTALL_BUNDLE}/Contents/MacOS")
endif()
install(DIRECTORY DESTINATION "${TALVOR_INSTALL_BUNDLE}/Contents/Frameworks")
install(PROGRAMS "${TALVOR_PACKAGING_DIR}/talvorsign" DESTINATION usr/bin)
install(FILES "${TALVOR_PACKAGING_DIR}/com.talvor.talvorsign.desktop" DESTINATION usr/share/applications)
install(FILES "${TALVOR_PACKAGING_DIR}/talvorsign.svg" DESTINATION usr/share/icons/hicolor/scalable/apps)

# macOS reads the URL schemes from the bundle's Info.plist.
configure_file("${TALVOR_PACKAGING_DIR}/Info.plist.in" "${CMAKE_BINARY_DIR}/packaging/Info.plist" @ONLY)
if(APPLE)
  configure_file("${TALVOR_PACKAGING_DIR}/Info.plist.in" "${TALVOR_BUNDLE_DIR}/Contents/Info.plist" @ONLY)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvorsign)
set(CPACK_PACKAGE_VENDOR "Talvor")
set(CPACK_PACKAGE_CONTACT "TalvorSign maintainers <talvorsign@talvor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TalvorSign agent: sign Vietnamese e-invoices from the browser with a USB token")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# certutil for the root CA, the xcb platform plugin, xdg-open/xdg-mime for the URL schemes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libnss3-tools, qt6-qpa-plugins, xdg-utils")
include(CPack)
