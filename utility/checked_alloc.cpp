/*
 * Wraps the C allocators so that a null result ends in alloc_failed, which reports and exits.
 * Callers can therefore use a result without testing it.
 */
#include "utility/checked_alloc.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utility/file_names.h"

extern char **environ;

namespace {

struct alloc_state {
  // Empty until a name is set; the message then leaves out the name and its ": ".
  const char *program_name = "";
  char *initial_break = nullptr;
};

alloc_state state;

// "undocumented error #" and any 32-bit number fit with room to spare.
char undocumented_error[48];

char *current_break() { return static_cast<char *>(sbrk(0)); }

}  // namespace

void alloc_set_program_name(const char *name) {
  // Only the pointer is kept, so the name must outlive every later allocation.
  state.program_name = name;
  if (state.initial_break == nullptr) state.initial_break = current_break();
}

void alloc_failed(std::size_t size) {
  // Without a recorded break, the address of environ stands in as the base. The total is how far
  // the break has moved, not a sum of requests: from 0x1000 to 0x5000 it is 16384.
  char *base = state.initial_break != nullptr ? state.initial_break : reinterpret_cast<char *>(&environ);
  char *now = current_break();
  // A host without a break reports (void *) -1; the total is then 0.
  unsigned long total = 0;
  if (now != reinterpret_cast<char *>(-1)) {
    total = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(now) - reinterpret_cast<std::uintptr_t>(base));
  }
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n", state.program_name,
               *state.program_name != '\0' ? ": " : "", static_cast<unsigned long>(size), total);
  exit_with_cleanup(1);
}

void *malloc_or_exit(std::size_t size) {
  // malloc(0) may return null, which would be taken for exhausted memory.
  if (size == 0) size = 1;
  void *p = std::malloc(size);
  if (p == nullptr) alloc_failed(size);
  return p;
}

void *calloc_or_exit(std::size_t count, std::size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *p = std::calloc(count, size);
  if (p == nullptr) alloc_failed(count * size);
  return p;
}

void *realloc_or_exit(void *block, std::size_t size) {
  // A zero size could make realloc free the block and return null; one byte avoids that.
  if (size == 0) size = 1;
  void *p = block == nullptr ? std::malloc(size) : std::realloc(block, size);
  if (p == nullptr) alloc_failed(size);
  return p;
}

char *strdup_or_exit(const char *text) {
  // Counts the NUL, so "abc" takes 4 bytes; text must not be null.
  std::size_t n = std::strlen(text) + 1;
  return static_cast<char *>(std::memcpy(malloc_or_exit(n), text, n));
}

const char *error_text(int error_number) {
  // The C library may supply a text of its own for unknown numbers; that
  // text is the answer then.
  const char *system_text = std::strerror(error_number);
  if (system_text != nullptr) return system_text;
  std::snprintf(undocumented_error, sizeof undocumented_error, "undocumented error #%d", error_number);
  return undocumented_error;
}
