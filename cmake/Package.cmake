# cpack -G DEB: one package with both programs and all that installs beside them.
set(CPACK_PACKAGE_NAME treewright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Treewright maintainers <maintainers@treewright.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor and server for the menu tree of a multi-user online host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Treewright is a desktop editor with which the system operator of a\n"
    "multi-user online host edits the host's menu tree: both views of the tree,\n"
    "an editor for every page type, icons, and every change sent to the host at\n"
    "once. treewright-host serves one menu database to several editors over\n"
    "TCP or TLS, with accounts, and comes with a systemd service unit.")
# The libraries' packages come from the programs themselves; the service's user is
# made with adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
