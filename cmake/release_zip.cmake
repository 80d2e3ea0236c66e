# Run by CPack once it has packed the release: packs the same files again, with
# tools/release_zip.py, into a zip that every build of the same source gives byte for byte
# (CPack's own records the packing machine's times, owner and order).
find_program(PYTHON3 NAMES python3 REQUIRED)
execute_process(
  COMMAND ${PYTHON3} ${CPACK_HALVEK_SOURCE_DIR}/tools/release_zip.py
          --files ${CPACK_TEMPORARY_INSTALL_DIRECTORY} --top ${CPACK_PACKAGE_FILE_NAME}
          --time ${CPACK_HALVEK_RELEASE_TIME} --out ${CPACK_PACKAGE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
