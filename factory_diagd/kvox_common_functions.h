// Shell, process and file helpers of the factory handlers. They run on the
// calling thread and keep no state. The paths they are given are used as
// they stand: callers pass device paths through the path table.
#pragma once

// Runs command_line with "/vendor/bin/sh -c" in the SELinux exec context
// (NULL: default) and waits for it. Returns the exit status 0 to 255, or -1
// when the context cannot be set or restored, the child cannot be created
// or waited for, or it ended by a signal.
int execute_command_context(const char *command_line, const char *context);

// execute_command_context(command_line, NULL).
int execute_command(const char *command_line);

// Runs argv[0] with the null-terminated vector argv (no shell) in the
// SELinux exec context and waits for it. Returns its exit status 0 to 255
// (1 when the program cannot be executed), or -1 as above.
int fork_execv_context(char *const argv[], const char *context);

// Writes value and a newline to the existing file at path (no create, no
// truncate). Returns 0, or -1 when the value does not fit the 256-byte line,
// the file cannot be opened or nothing is written.
int write_file(const char *path, const char *value);

// Creates every missing directory of path, the last component included
// (mode 0700). Returns 0 when all exist afterwards (also for an empty path);
// 1 when the path is longer than 1023 bytes; the failing mkdir's negative
// result otherwise.
int mkdir_parents(const char *path);
