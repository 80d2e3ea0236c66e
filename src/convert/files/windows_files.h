// The calls of the Windows file layer (file_layer_win32.cc) into the system, each through a
// thin function of our own (windows_files.cc). A test build links a fake of them in their place,
// to bring about what a real disk, and Wine, will not on demand: a failed write, flush or
// rename, a file that another program holds for good, a share without file indexes.
#ifndef HALVEK_CONVERT_FILES_WINDOWS_FILES_H_
#define HALVEK_CONVERT_FILES_WINDOWS_FILES_H_

#include <windows.h>

// Each does what the system call of the same name does, with the arguments that the layer never
// varies left out: CreateFileW without security attributes or a template, WriteFile without
// overlapping, and FlushFileBuffers, GetFileInformationByHandle, MoveFileExW, DeleteFileW, Sleep
// and SetConsoleCtrlHandler as they are.
HANDLE windows_create_file(const wchar_t* path, DWORD access, DWORD share, DWORD creation,
                           DWORD flags);
BOOL windows_write_file(HANDLE file, const void* data, DWORD size, DWORD* written);
BOOL windows_flush_file(HANDLE file);
BOOL windows_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL windows_move_file(const wchar_t* from, const wchar_t* to, DWORD flags);
BOOL windows_delete_file(const wchar_t* path);
void windows_sleep(DWORD milliseconds);
BOOL windows_console_handler(PHANDLER_ROUTINE handler, BOOL add);

#endif  // HALVEK_CONVERT_FILES_WINDOWS_FILES_H_
