// The program's side of the system: its entry, the console and the key wait. One source file
// per system implements it (console_posix.cc, console_win32.cc); the build picks the one. All
// text is UTF-8 here.
#ifndef HALVEK_CONSOLE_CONSOLE_H_
#define HALVEK_CONSOLE_CONSOLE_H_

// The program itself (halvek_main.cc), started by the system's entry once the process is set
// up, with the arguments in UTF-8; an argument that could not be taken for want of memory is
// null. Returns the exit status.
int halvek_main(int argc, char** argv);

// Writes `text` to standard output, "\n" as this system's line end. On a Windows console it is
// shown as the characters it spells, whatever the console's code page; on a file or a pipe
// it goes out as UTF-8 bytes.
void console_write(const char* text);

// Writes the path `path` as console_write writes text, but where standard output is a terminal
// (or the Windows console) each character that a terminal acts on rather than shows comes out as
// "?", as `ls -q` shows it (see terminal_text.h): the C0 and C1 controls, DEL, the bidirectional
// controls, and on POSIX a byte from 0x80 to 0x9F that is no part of a UTF-8 sequence. A file
// name then cannot move the cursor, set the window's title, answer for the user or show as
// another name. Into a file or a pipe the path goes as it is.
void console_write_path(const char* path);

// Makes all text written so far visible before the program goes on.
void console_flush();

// Reads one key without echo and without waiting for Enter, and discards it; only when the
// standard input and the standard output are both the console (or terminal) of a user who can
// see the prompt and press a key. Returns at once otherwise. Under job control the program
// touches the terminal only in the foreground: started in the background, it stops until it
// is brought there, and every signal that stops or ends it during the wait gives the terminal
// back first.
void wait_for_key();

#endif  // HALVEK_CONSOLE_CONSOLE_H_
