// Whether two paths name one file by their spelling, as Windows compares names: for a network
// share that knows no file identities. Part of the Windows file layer.
#ifndef HALVEK_CONVERT_FILES_SAME_PATH_WIN32_H_
#define HALVEK_CONVERT_FILES_SAME_PATH_WIN32_H_

#include "common/status_code.h"

// Whether `first` and `second` name one file by their full spelling, regardless of case:
// STATUS_SAME_FILE, STATUS_OK when they do not, or STATUS_OUT_OF_MEMORY.
status_code same_full_path(const char* first, const char* second);

#endif  // HALVEK_CONVERT_FILES_SAME_PATH_WIN32_H_
