// A fake of the system calls of the Windows file layer (convert/files/windows_files.h), linked into
// the fault tests in place of the real ones: each call goes through to the system unless the
// test has set a fault for it.
#ifndef HALVEK_TESTS_SUPPORT_FAKE_WINDOWS_FILES_H_
#define HALVEK_TESTS_SUPPORT_FAKE_WINDOWS_FILES_H_

#include <windows.h>

#include <string>
#include <vector>

struct windows_faults {
  bool write_fails;      // WriteFile fails (ERROR_DISK_FULL)
  bool flush_fails;      // FlushFileBuffers fails (ERROR_WRITE_FAULT)
  DWORD move_error;      // MoveFileExW fails with this error, unless 0
  int move_error_tries;  // it fails so this many times, then goes through; 0 for always
  // The next this many tries to put the image in place find it held by another program
  // without sharing its deletion (ERROR_SHARING_VIOLATION); -1 for every try.
  int held_tries;
  // The next this many tries to delete a file find it held by another program
  // (ERROR_SHARING_VIOLATION); -1 for every try.
  int delete_held_tries;
  bool deleted_first;     // someone else deletes a file just before each try to delete it
  bool no_index;          // every file has the index 0, as on some network shares
  void (*first_write)();  // called at the first WriteFile, unless null
  // What the layer did.
  int tries;                 // opens of the image for deletion, one each try
  std::vector<DWORD> waits;  // the pauses it asked for, in milliseconds, in turn
  DWORD move_flags;          // the flags of its last MoveFileExW
  PHANDLER_ROUTINE handler;  // the console handler it has added, or null
  std::wstring deleted;      // the last file it deleted
};

// The faults and the record; reset_fake() clears them all.
extern windows_faults fake;
void reset_fake();

#endif  // HALVEK_TESTS_SUPPORT_FAKE_WINDOWS_FILES_H_
