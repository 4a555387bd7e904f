// The result phase after the last input.
#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

void emit_coverage_results(const char *) {
  for (uint32_t i = 0; i < tally.source_count; ++i) {
    tally_source &source = tally.sources[i];
    if (source.line_count != 0)
      source.lines = static_cast<tally_line *>(calloc_or_exit(source.line_count, sizeof(tally_line)));
  }
  if (tally.multiple_inputs) print_notice(stdout, "No executable lines\n");
}
