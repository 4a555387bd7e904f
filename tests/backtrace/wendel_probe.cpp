// Test-only program: walks its own stack through an inlined call, or looks
// up one address of a named file.
#include <cstdio>
#include <cstdlib>

#include "backtrace/wendel.h"

namespace {

void print_error(void *, const char *message, int error_number) {
  std::printf("error: %s (%d)\n", message, error_number);
}

int print_frame(void *, uintptr_t pc, const char *file, int line, const char *function) {
  std::printf("0x%lx %s\n\t%s:%d\n", static_cast<unsigned long>(pc), function != nullptr ? function : "???",
              file != nullptr ? file : "???", line);
  return 0;
}

void print_symbol(void *, uintptr_t, const char *name, uintptr_t value) {
  std::printf("symbol %s 0x%lx\n", name != nullptr ? name : "???", static_cast<unsigned long>(value));
}

}  // namespace

extern "C" {
// Being forced inline, this call has no stack frame of its own, so its name and line can reach the
// output only through the debugging information's inline records.
__attribute__((always_inline)) inline void probe_inlined(wendel_state *state) {
  wendel_walk(state, 0, print_frame, print_error, nullptr);  // the walk's line
}

__attribute__((noinline)) void probe_inner(wendel_state *state) {
  probe_inlined(state);  // the inlined call's line
  // The empty asm after the call keeps it from becoming a tail call, which would drop this
  // function's frame before the walk and lose the line of the call. probe_outer does the same for
  // its own frame.
  asm volatile("");
}

__attribute__((noinline)) void probe_outer(wendel_state *state) {
  probe_inner(state);
  asm volatile("");
}
}

int main(int argc, char **argv) {
  if (argc == 3) {
    wendel_state *state = wendel_state_new(argv[1], 0, print_error, nullptr);
    // Base 16 takes the address with or without a leading 0x, so 401000 and 0x401000 name the same
    // place.
    uintptr_t address = std::strtoull(argv[2], nullptr, 16);
    wendel_pc_info(state, address, print_frame, print_error, nullptr);
    wendel_symbol_info(state, address, print_symbol, print_error, nullptr);
    return 0;
  }
  wendel_state *state = wendel_state_new(nullptr, 0, print_error, nullptr);
  probe_outer(state);
  return 0;
}
