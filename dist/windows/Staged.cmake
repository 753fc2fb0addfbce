# Run by CPack on the staged files of each package before it packs them: the programs are
# signed when scripts/package-windows --sign names a certificate, and every file gets the
# date SOURCE_DATE_EPOCH says, so that the same sources make the same zip.
if(CPACK_NQ480_SIGN_SCRIPT)
  file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/*.exe)
  foreach(program ${programs})
    execute_process(COMMAND bash ${CPACK_NQ480_SIGN_SCRIPT} ${program} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec
                          touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
