# SPDX-License-Identifier: MIT
# The Debian package, built by `cpack` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkrand)
set(CPACK_PACKAGE_VENDOR "The Velkrand developers")
set(CPACK_PACKAGE_CONTACT "The Velkrand developers <developers@velkrand.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Velkrand hides its window, waits three seconds, takes a picture of
the whole primary screen and shows it in a preview, where it can be fitted or
shown at full size. The picture is saved as a baseline JPEG at a quality from
10 to 100. From the command line, velkrand -o FILE takes one screenshot with
no window, for scripts and key bindings.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the program links are found by dpkg-shlibdeps; Qt loads its platform plugins
# (the X11 one among them) at run time, where no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# On Wayland: Qt's native platform, and the portal that takes the screenshot there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-dejavu-core | fonts-liberation2, qt6-wayland, xdg-desktop-portal")
include(CPack)
