# Run by CPack once it has packed the release: packs the same files again, with
# tools/release_zip.py, into a zip that every build of the same source gives byte for byte
# (CPack's own records the packing machine's times, owner and order), and writes SHA256SUMS
# beside it: in CPACK_HALVEK_RELEASE_FOLDER when it is set (cpack -D, as the package presets do,
# so that CPack's scratch stays out of the folder of the release files), else in CPack's package
# folder, where CPack copies the zip.
find_program(PYTHON3 NAMES python3 REQUIRED)
if(CPACK_HALVEK_RELEASE_FOLDER)
  set(release_folder ${CPACK_HALVEK_RELEASE_FOLDER})
else()
  set(release_folder ${CPACK_PACKAGE_DIRECTORY})
endif()
execute_process(
  COMMAND ${PYTHON3} ${CPACK_HALVEK_SOURCE_DIR}/tools/release_zip.py
          --files ${CPACK_TEMPORARY_INSTALL_DIRECTORY} --top ${CPACK_PACKAGE_FILE_NAME}
          --time ${CPACK_HALVEK_SOURCE_DATE_EPOCH} --out ${CPACK_PACKAGE_FILES}
          --folder ${release_folder} --version ${CPACK_PACKAGE_VERSION}
  COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${CPACK_PACKAGE_FILES} DESTINATION ${release_folder})
