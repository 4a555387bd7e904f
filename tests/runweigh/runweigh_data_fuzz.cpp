// Profile data files of any bytes through the readers of both layouts, then
// the flat profile and the call graph with static calls; a fatal message
// ends the one input, not the harness.
#include <cstdint>
#include <cstdio>

#include "profiler/reports.h"
#include "profiler/runweigh.h"

namespace {

// Thrown by the finish hook, so the readers' frames unwind as they go.
struct finished {};

[[noreturn]] void back_to_harness(int) { throw finished{}; }

profile_symbol records[3];

void reset_symbols() {
  const uint64_t starts[] = {0x1000, 0x1010, 0x1020};
  const uint64_t ends[] = {0x100f, 0x101f, 0x103f};
  const char *names[] = {"main", "mid", "leaf"};
  for (int i = 0; i < 3; i++) {
    symbol_init(&records[i]);
    records[i].address = starts[i];
    records[i].end_address = ends[i];
    records[i].name = names[i];
    records[i].flags = SYMF_FUNCTION | (i == 2 ? SYMF_STATIC : 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    finish_hook = back_to_harness;
    clock_rate_probe = [] { return 100L; };
    symtab = profile_symbol_table{3, records, records + 3};
    // The tool's own messages are dropped; the harness and the sanitizers
    // keep the real standard error, which they captured at start-up.
    FILE *sink = fopen("/dev/null", "w");
    if (sink == nullptr || freopen("/dev/null", "w", stdout) == nullptr) return 0;
    stderr = sink;
  }
  if (size < 2) return 0;
  // The first byte picks the format, the address size and the options.
  static const int formats[] = {FORMAT_AUTO, FORMAT_TAGGED, FORMAT_BSD, FORMAT_BSD44};
  rw.file_format = formats[data[0] & 3];
  layout_little_endian_32();
  if (data[0] & 4) layout.address_size = 8;
  if (data[0] & 8) layout.sign_extend = true;
  rw.line_granularity = (data[0] & 0x10) != 0;
  rw.traditional = (data[0] & 0x20) != 0;
  rw.static_call_graph = true;
  rw.first_output = true;
  reset_symbols();
  // The code the static call finder scans is the input itself.
  code_buffer.assign(data, data + (size < 0x40 ? size : 0x40));
  code_buffer_address = 0x1000;
  code_arch = 9;
  total_time = 0;

  FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "rb");
  if (stream == nullptr) return 0;
  try {
    gmon_read_stream(stream, "fuzz");
    if (rw.input_kinds & HAVE_HISTOGRAM) {
      assign_samples();
      print_flat_profile();
    }
    if (rw.input_kinds & HAVE_CALL_ARCS) {
      std::vector<profile_symbol *> order = cg_assemble();
      print_call_graph(order);
      print_function_index();
    }
    print_block_exec_counts();
    print_function_ordering();
    for (profile_symbol &r : records) r.flags |= SYMF_MAPPED;
    print_file_ordering();
  } catch (const finished &) {
  }
  fclose(stream);
  profile_reset();
  return 0;
}
