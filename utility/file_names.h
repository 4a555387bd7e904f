// Small host helpers: file-name comparison and hashing, base names, canonical
// paths, the working directory, and ending the process through a clean-up
// hook.
#pragma once

#include <cstdint>

// Run by exit_with_cleanup before the process ends; null unless a program
// installs one.
extern void (*exit_cleanup_hook)();

// Calls exit_cleanup_hook when set, then ends the process with status.
[[noreturn]] void exit_with_cleanup(int status);
