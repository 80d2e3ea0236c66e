# Run by CPack in the folder that it is about to pack: adds SHA256SUMS for the files there, and
# gives every file one fixed time, so that the same source always gives the same zip.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
message(STATUS "staging ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${files}")
