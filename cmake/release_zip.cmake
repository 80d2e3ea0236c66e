# Run by CPack once it has packed the release: packs the same files again, with
# tools/release_zip.py, into a zip that every build of the same source gives byte for byte
# (CPack's own records the packing machine's times, owner and order), and writes SHA256SUMS in
# the package folder.
find_program(PYTHON3 NAMES python3 REQUIRED)
execute_process(
  COMMAND ${PYTHON3} ${CPACK_HALVEK_SOURCE_DIR}/tools/release_zip.py
          --files ${CPACK_TEMPORARY_INSTALL_DIRECTORY} --top ${CPACK_PACKAGE_FILE_NAME}
          --time ${CPACK_HALVEK_SOURCE_DATE_EPOCH} --out ${CPACK_PACKAGE_FILES}
          --folder ${CPACK_PACKAGE_DIRECTORY} --version ${CPACK_PACKAGE_VERSION}
  COMMAND_ERROR_IS_FATAL ANY)
