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

# Debian asks every package for its copyright file, as it is, and a gzipped
# changelog, here signed by whoever packs it.
set(doc_dir "${stage}/${CPACK_TILV_DOCDIR}")
file(MAKE_DIRECTORY "${doc_dir}")
file(COPY "${CPACK_TILV_COPYRIGHT}" DESTINATION "${doc_dir}")
set(TILV_PACKAGER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file("${CPACK_TILV_CHANGELOG}" "${doc_dir}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${doc_dir}/changelog" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not gzip ${doc_dir}/changelog")
endif()
# Whatever the umask of the one who packs it.
file(CHMOD "${doc_dir}/copyright" "${doc_dir}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE
     GROUP_READ WORLD_READ)
file(CHMOD "${doc_dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
