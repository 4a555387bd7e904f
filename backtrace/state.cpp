// The reader's state, first-use initialisation and the stack walk.
#include <cerrno>
#include <sys/stat.h>
#include <unwind.h>

#include "backtrace/wendel.h"

namespace {

// Loads the program's debug data on first use and answers address queries from it. wendel_pc_info
// and wendel_symbol_info both call initialise, then fetch the lookup function stored in the state
// and call it. wendel_walk feeds the frames of the current stack to wendel_pc_info. In threaded
// mode the shared fields are read with acquire and written with release ordering, so a thread that
// sees a lookup function also sees the data stored before it.
template <typename T>
T load_field(const wendel_state *state, T *field) {
  return state->threaded ? __atomic_load_n(field, __ATOMIC_ACQUIRE) : *field;
}

template <typename T>
void store_field(wendel_state *state, T *field, T value) {
  if (state->threaded) __atomic_store_n(field, value, __ATOMIC_RELEASE);
  else *field = value;
}

// Whether a named file is the running program itself.
bool is_running_program(const char *file_name) {
  struct stat named, self;
  return stat(file_name, &named) == 0 && stat("/proc/self/exe", &self) == 0 && named.st_dev == self.st_dev &&
         named.st_ino == self.st_ino;
}

bool initialise(wendel_state *state, wendel_error_callback error, void *data) {
  // A failed initialisation is final: later calls report it again without reopening the file.
  if (load_field(state, &state->init_failed)) {
    error(data, "failed to read executable information", -1);
    return false;
  }
  if (load_field(state, &state->fileline) != nullptr) return true;
  const char *candidates[] = {state->file_name, "/proc/self/exe", "/proc/curproc/file"};
  int descriptor = -1;
  bool reported = false, running = false;
  for (const char *candidate : candidates) {
    if (candidate == nullptr) continue;
    bool missing = false;
    descriptor = wendel_open(candidate, error, data, &missing);
    if (descriptor >= 0) {
      // The /proc entries denote the running program itself. A file named by the caller must be
      // compared, because load addresses apply only if it is the same file.
      running = candidate != state->file_name || is_running_program(candidate);
      break;
    }
    // Only a missing file leads to the next candidate. Other open errors were already reported by
    // wendel_open and end the search.
    if (!missing) {
      reported = true;
      break;
    }
  }
  if (descriptor < 0) {
    if (!reported) {
      if (state->file_name != nullptr) error(data, state->file_name, ENOENT);
      else error(data, "wendel could not find executable to open", 0);
    }
    store_field(state, &state->init_failed, 1);
    return false;
  }
  wendel_fileline_fn fileline = nullptr;
  if (!wendel_elf_init(state, descriptor, running, error, data, &fileline)) {
    store_field(state, &state->init_failed, 1);
    return false;
  }
  if (state->threaded) {
    wendel_fileline_fn expected = nullptr;
    // If several threads initialise at once, the first stored function stays, and callers load the
    // field again afterwards.
    __atomic_compare_exchange_n(&state->fileline, &expected, fileline, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  } else {
    state->fileline = fileline;
  }
  return true;
}

struct walk_data {
  wendel_state *state;
  int skip;
  wendel_full_callback callback;
  wendel_error_callback error;
  void *data;
  int result;
};

_Unwind_Reason_Code walk_step(struct _Unwind_Context *context, void *argument) {
  auto walk = static_cast<walk_data *>(argument);
  int before_instruction = 0;
  uintptr_t ip = _Unwind_GetIPInfo(context, &before_instruction);
  if (walk->skip > 0) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  // A return address points after the call, possibly into the next line or function, so one byte
  // is taken off to land inside the call. When before_instruction is set, as for a frame
  // interrupted by a signal, ip is already exact.
  uintptr_t pc = before_instruction ? ip : ip - 1;
  walk->result = wendel_pc_info(walk->state, pc, walk->callback, walk->error, walk->data);
  // A nonzero result stops the walk and becomes wendel_walk's return value.
  return walk->result != 0 ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

wendel_state *wendel_state_new(const char *file_name, int threaded, wendel_error_callback error, void *data) {
  // The state must itself be allocated, so a temporary one on the stack serves the first request.
  // It is copied only afterwards, so the free list holding the rest of that page carries over.
  wendel_state bootstrap{};
  bootstrap.threaded = threaded;
  auto state = static_cast<wendel_state *>(wendel_alloc(&bootstrap, sizeof(wendel_state), error, data));
  if (state == nullptr) return nullptr;
  *state = bootstrap;
  // Only the pointer is kept, so the string must outlive its use in initialise.
  state->file_name = file_name;
  return state;
}

__attribute__((noinline)) int wendel_walk(wendel_state *state, int skip, wendel_full_callback callback,
                                          wendel_error_callback error, void *data) {
  // The extra skip hides wendel_walk's own frame, so skip 0 begins at its caller. This count
  // relies on the function not being inlined.
  walk_data walk{state, skip + 1, callback, error, data, 0};
  _Unwind_Backtrace(walk_step, &walk);
  return walk.result;
}

int wendel_pc_info(wendel_state *state, uintptr_t pc, wendel_full_callback callback, wendel_error_callback error,
                   void *data) {
  if (!initialise(state, error, data)) return 0;
  wendel_fileline_fn fileline = load_field(state, &state->fileline);
  return fileline(state, pc, callback, error, data);
}

// Returns 0 only when initialisation fails; 1 does not mean that a symbol was found.
int wendel_symbol_info(wendel_state *state, uintptr_t pc, wendel_symbol_callback callback,
                       wendel_error_callback error, void *data) {
  if (!initialise(state, error, data)) return 0;
  wendel_syminfo_fn syminfo = load_field(state, &state->syminfo);
  if (syminfo != nullptr) syminfo(state, pc, callback, error, data);
  return 1;
}
