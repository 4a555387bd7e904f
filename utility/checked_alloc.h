// Allocation that never returns null: when memory runs out the process prints
// one message on standard error and ends with status 1.
#pragma once

#include <cstddef>

// Records the name printed in the out-of-memory message; the first call also
// records the program break, the base of the message's total.
void alloc_set_program_name(const char *name);

// Prints the out-of-memory message for a request of size bytes and ends the
// process through exit_with_cleanup with status 1.
[[noreturn]] void alloc_failed(std::size_t size);

void *malloc_or_exit(std::size_t size);
void *calloc_or_exit(std::size_t count, std::size_t size);
void *realloc_or_exit(void *block, std::size_t size);
char *strdup_or_exit(const char *text);

// The system's text for an error number; for a number it has no text for,
// "undocumented error #N" in a static buffer that the next such call reuses.
const char *error_text(int error_number);
