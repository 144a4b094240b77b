# cpack -G DEB: two packages from one build, one per install component:
# treewright (the editor) and treewright-host (the server, which links no Qt Gui
# or Widgets, so a headless machine gets neither, nor X). Each installs alone.
set(CPACK_PACKAGE_NAME treewright)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Treewright maintainers <maintainers@treewright.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL editor host)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE treewright)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://treewright.invalid/")
# The libraries' packages come from the programs themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_EDITOR_PACKAGE_NAME treewright)
set(CPACK_DEBIAN_EDITOR_PACKAGE_SECTION editors)
set(CPACK_COMPONENT_EDITOR_DESCRIPTION
    "editor for the menu tree of a multi-user online host\n"
    "Treewright is a desktop editor with which the system operator of a\n"
    "multi-user online host edits the host's menu tree: both views of the tree,\n"
    "an editor for every page type, icons, and every change sent to the host at\n"
    "once. It works on a local demo host, or on a treewright-host over the\n"
    "network.")
string(REPLACE ";" "" CPACK_COMPONENT_EDITOR_DESCRIPTION "${CPACK_COMPONENT_EDITOR_DESCRIPTION}")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME treewright-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION net)
# The service's user is made with adduser.
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_HOST_DESCRIPTION
    "server for the menu tree of a multi-user online host\n"
    "treewright-host serves one menu database to several Treewright editors over\n"
    "TCP or TLS, with login accounts, and looks after it: check, history and\n"
    "undo, export and import, and backups of the live database. It comes with a\n"
    "systemd service unit and needs no graphical libraries.")
string(REPLACE ";" "" CPACK_COMPONENT_HOST_DESCRIPTION "${CPACK_COMPONENT_HOST_DESCRIPTION}")
set(TREEWRIGHT_DEBIAN ${PROJECT_SOURCE_DIR}/packaging/debian)
# Control files take their names from the list, not from the source files.
set(TREEWRIGHT_HOST_CONTROL ${CMAKE_BINARY_DIR}/debian-host)
file(MAKE_DIRECTORY ${TREEWRIGHT_HOST_CONTROL})
foreach(script postinst prerm postrm conffiles)
    file(COPY_FILE ${TREEWRIGHT_DEBIAN}/treewright-host.${script} ${TREEWRIGHT_HOST_CONTROL}/${script})
endforeach()
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
    ${TREEWRIGHT_HOST_CONTROL}/postinst ${TREEWRIGHT_HOST_CONTROL}/prerm ${TREEWRIGHT_HOST_CONTROL}/postrm
    ${TREEWRIGHT_HOST_CONTROL}/conffiles)
include(CPack)
