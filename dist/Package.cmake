# The packages of an installation, their version the project's: on Linux the Debian package
# (scripts/package), its dependencies those of the executables' shared libraries
# (dpkg-shlibdeps); for Windows an installer and a .zip (scripts/package-windows).
set(CPACK_PACKAGE_NAME nq480-flash-programmer)
set(CPACK_PACKAGE_VENDOR "The NQ480 flash programmer developers")
set(CPACK_PACKAGE_CONTACT "NQ480 flash programmer developers <nq480@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://nq480.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the NQ480 synth module over MIDI")
# Lines kept short: package tools show the description as it is written.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Reads a Motorola S-record flash file, identifies the NQ480 module, erases"
  "it, sends and verifies every non-blank 32-byte block and restarts it,"
  "logging each step. It can also write the whole update as a Standard MIDI"
  "File for a MIDI file player that honours SMPTE time."
  ""
  "The package holds the desktop application nq480-programmer, the command"
  "line nq480-flash, and nq480-sim, a simulated module on virtual MIDI ports"
  "for anyone without the hardware.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The output folder of the build tree, so `cpack` leaves the package in build/ itself.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Installer.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
