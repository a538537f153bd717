# The client as a Debian package, built by CPack's DEB generator: everything the client
# finds beside its executable in /opt/lumat, /usr/bin/lumat, the desktop entry, icons and
# AppStream metadata. Maintainer scripts record the installation in the machine hive
# (postinst), report the removal (prerm) and drop the hive on purge (postrm).
#
# `cpack` in the build folder writes the package once the programs are built;
# packaging/build-packages.sh builds exactly what it needs and also writes the same
# package with a raised version, which the local store serves as the client's update.

set(LUMAT_INSTALL_DIR /opt/lumat)
set(LUMAT_CONFIG_DIR /etc/lumat)
# The installer name recorded in the machine hive. A name with "_<digits>" after its stem
# gives the client its advertising channel, so a partner's build sets its own here; the
# plain name gives none.
set(LUMAT_INSTALLER_NAME "lumat.deb" CACHE STRING "Installer name written to the machine hive")
set(LUMAT_DEB_RELEASE 1)
set(LUMAT_DEB_VERSION ${PROJECT_VERSION}-${LUMAT_DEB_RELEASE})
set(LUMAT_VERSION ${PROJECT_VERSION})
set(LUMAT_RELEASE_DATE 2026-12-13)

add_subdirectory(${CMAKE_SOURCE_DIR}/packaging ${CMAKE_BINARY_DIR}/packaging)

# The browser engine is installed from here, beside the other programs of the package.
install(TARGETS node LIBRARY DESTINATION opt/lumat)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumat)
set(CPACK_PACKAGE_VENDOR "Lumat")
set(CPACK_PACKAGE_CONTACT "Lumat Developers <dev@lumat.cn>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Lumat template store")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMAT_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.lumat.cn/")
# The summary is the description's first line; this text is the rest.
set(CPACK_PACKAGE_DESCRIPTION
    "Lumat shows the store's pages of presentation, word-processing and spreadsheet\n\
templates in its own window, downloads the templates the user chooses and opens\n\
the copies already downloaded. It keeps the user's store login, runs membership\n\
purchases and updates itself.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs start or read at run time, which dpkg-shlibdeps cannot see: pkexec
# installs a downloaded update where the desktop has no package installer, xdg-open is the
# last way to open a document or page, and the texts of the windows are Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, xdg-utils, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/packaging/control/postinst ${CMAKE_BINARY_DIR}/packaging/control/prerm
    ${CMAKE_BINARY_DIR}/packaging/control/postrm ${CMAKE_BINARY_DIR}/packaging/control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# CPack builds nothing itself: the install step takes what is already built, so a package
# never waits for the whole tree (tests included) to build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

include(CPack)
