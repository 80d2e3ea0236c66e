// Calls that another program keeps from happening for a moment, tried again with growing waits.
// Part of the Windows file layer.
#ifndef HALVEK_CONVERT_FILES_RETRY_WIN32_H_
#define HALVEK_CONVERT_FILES_RETRY_WIN32_H_

#include <windows.h>

#include <cstddef>

// Whether a call that failed with `error` is to be tried again: when another program holds the
// file and `*waits_done` leaves a wait, which passes first. The waits are short at first, so that
// a program that lets go at once costs nothing, and about a second in all.
bool wait_to_try_again(DWORD error, size_t* waits_done);

#endif  // HALVEK_CONVERT_FILES_RETRY_WIN32_H_
