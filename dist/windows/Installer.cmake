# The Windows installer (NSIS) and a portable .zip of the same files, made by CPack on Linux
# with Debian's nsis (scripts/package-windows).
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "NQ480 flash programmer")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "NQ480 flash programmer")
set(CPACK_NSIS_PACKAGE_NAME "NQ480 flash programmer")
set(CPACK_NSIS_DISPLAY_NAME "NQ480 flash programmer ${PROJECT_VERSION}")
# A 64-bit installer: the programs are 64-bit, and wine64 alone cannot start a 32-bit one.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The Start-menu shortcut to the window; Apps & features shows the window's icon beside the
# uninstaller that CPack registers.
set(CPACK_PACKAGE_EXECUTABLES nq480-programmer "NQ480 flash programmer")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\nq480-programmer.exe")
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/dist/windows/nq480-programmer.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/dist/windows/nq480-programmer.ico)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A page that offers to put bin, where nq480-flash.exe is, on PATH; a silent install leaves
# PATH alone.
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_URL_INFO_ABOUT ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_NSIS_CONTACT ${CPACK_PACKAGE_CONTACT})
