# Run by CPack on the staged tree, before the Debian package is packed.
# Debian ships manuals gzipped, and its zsh reads vendor-completions, not
# /usr/share/zsh/site-functions.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${stage}/${CPACK_TILV_MANDIR}/man1/tilv.1")
  message(FATAL_ERROR "tilv.1 is not in the staged tree ${stage}")
endif()

set(manual "${stage}/${CPACK_TILV_MANDIR}/man1/tilv.1")
execute_process(COMMAND gzip -9nf "${manual}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not gzip ${manual}")
endif()

set(zsh_dir "${stage}/${CPACK_TILV_DATADIR}/zsh")
file(MAKE_DIRECTORY "${zsh_dir}/vendor-completions")
file(COPY "${zsh_dir}/site-functions/_tilv" DESTINATION "${zsh_dir}/vendor-completions")
