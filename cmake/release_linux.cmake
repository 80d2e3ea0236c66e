# Run by CPack once it has packed the Linux tarball: tools/release_linux.py packs the installed
# files again into a tarball and a Debian package that every build of the same source gives
# byte for byte, and writes SHA256SUMS beside them: in CPACK_HALVEK_RELEASE_FOLDER when it is set
# (cpack -D, as the package presets do, so that CPack's scratch stays out of the folder of the
# release files), else in CPack's package folder.
find_program(PYTHON3 NAMES python3 REQUIRED)
if(CPACK_HALVEK_RELEASE_FOLDER)
  set(release_folder ${CPACK_HALVEK_RELEASE_FOLDER})
else()
  set(release_folder ${CPACK_PACKAGE_DIRECTORY})
endif()
set(libraries)
if(CPACK_HALVEK_LIBRARIES)
  set(libraries --libraries ${CPACK_HALVEK_LIBRARIES})
endif()
if(CPACK_HALVEK_C_LIBRARY)
  list(APPEND libraries --c-library ${CPACK_HALVEK_C_LIBRARY})
endif()
execute_process(
  COMMAND ${PYTHON3} ${CPACK_HALVEK_SOURCE_DIR}/tools/release_linux.py
          --files ${CPACK_TEMPORARY_INSTALL_DIRECTORY} --top ${CPACK_PACKAGE_FILE_NAME}
          --version ${CPACK_PACKAGE_VERSION} --time ${CPACK_HALVEK_SOURCE_DATE_EPOCH}
          --maintainer "${CPACK_HALVEK_MAINTAINER}" --strip ${CPACK_HALVEK_STRIP}
          --doc ${CPACK_HALVEK_SOURCE_DIR}/doc --news ${CPACK_HALVEK_SOURCE_DIR}/NEWS.md
          --architecture ${CPACK_HALVEK_DEBIAN_ARCHITECTURE} ${libraries}
          --tarball ${CPACK_PACKAGE_FILES} --folder ${release_folder}
  COMMAND_ERROR_IS_FATAL ANY)
