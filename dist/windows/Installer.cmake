# The Windows installer (NSIS) and a portable .zip of the same files, made by CPack on Linux
# with Debian's nsis (scripts/package-windows). The installer's script is this folder's
# NSIS.template.in, in place of CPack's own.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "NQ480 flash programmer")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "NQ480 flash programmer")
set(CPACK_NSIS_PACKAGE_NAME "NQ480 flash programmer")
set(CPACK_NSIS_MUI_ICON ${PROJECT_BINARY_DIR}/dist/windows/nq480-programmer.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_BINARY_DIR}/dist/windows/nq480-programmer.ico)
set(CPACK_NQ480_WELCOME_BITMAP ${NQ480_WELCOME_BITMAP})
set(CPACK_NQ480_HEADER_BITMAP ${NQ480_HEADER_BITMAP})
# The licence page shows ours and, after it, the notices of the libraries shipped with it.
set(CPACK_NQ480_LICENSE_PAGE ${PROJECT_BINARY_DIR}/dist/windows/licence-page.txt)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
file(READ ${NQ480_THIRD_PARTY_NOTICES} notices)
file(WRITE ${CPACK_NQ480_LICENSE_PAGE} "${licence}\n\n${notices}")
# Windows' four-part version, and the copyright line of the LICENSE.
set(CPACK_NQ480_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CPACK_NQ480_COPYRIGHT REGEX "^Copyright ")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/Staged.cmake)
