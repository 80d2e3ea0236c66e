// The file written aside, watched for the console events that end the program (Ctrl+C,
// Ctrl+Break, the console window closed): the console handler, which runs on a thread of its
// own, removes the file first. Part of the Windows file layer.
#ifndef HALVEK_CONVERT_FILES_ASIDE_WATCH_WIN32_H_
#define HALVEK_CONVERT_FILES_ASIDE_WATCH_WIN32_H_

#include <windows.h>

// Makes the watch, once for the process; false when there is no room for it.
bool make_aside_watch();

// Puts the console handler in place, once, until stop_watching.
void watch_console_events();

// Takes the console handler away and forgets the file.
void stop_watching();

// Creates the file aside at `path` for writing, shared for deletion only (so that the handler
// can remove it while it is open), and names it to the handler if it was made: a console event
// finds it either not made or named. INVALID_HANDLE_VALUE when it was not made, with the error
// kept for GetLastError.
HANDLE create_watched(const wchar_t* path);

// Renames the file aside `from` over `to`, with the flags of MoveFileExW, and forgets it if it
// was moved: a console event finds it either still named or gone. False when it was not moved;
// the error then goes to `*error`.
bool move_watched(const wchar_t* from, const wchar_t* to, DWORD flags, DWORD* error);

// Forgets the file aside, which is removed or gone.
void forget_watched();

#endif  // HALVEK_CONVERT_FILES_ASIDE_WATCH_WIN32_H_
