// The result phase after the last input: crediting lines, the summaries and
// the listings.
#include <cstdlib>
#include <cstring>

#include "utility/checked_alloc.h"
#include "vorc/tallyrep/tallyrep.h"

namespace {

// The input as the listing names know it: a source's display name when it is
// one of the spellings met, else its canonical form.
char *resolve_input_name(const char *input_name) {
  for (uint32_t i = 0; i < tally.name_count; ++i)
    if (std::strcmp(tally.names[i].name, input_name) == 0)
      return strdup_or_exit(tally.sources[tally.names[i].source_index].coverage.name);
  return normalize_path_name(input_name);
}

}  // namespace

void emit_coverage_results(const char *input_name) {
  for (uint32_t i = 0; i < tally.source_count; ++i) {
    tally_source &source = tally.sources[i];
    if (source.line_count != 0)
      source.lines = static_cast<tally_line *>(calloc_or_exit(source.line_count, sizeof(tally_line)));
  }
  for (tally_function *function = tally.functions; function != nullptr; function = function->next) {
    tally_coverage coverage{};
    coverage.name = function->name;
    credit_block_lines(tally.function_summaries ? &coverage : nullptr, function);
    if (tally.function_summaries) {
      print_coverage_summary(&coverage, "Function");
      print_notice(stdout, "\n");
    }
  }
  char *resolved = input_name != nullptr ? resolve_input_name(input_name) : nullptr;
  for (uint32_t i = 0; i < tally.source_count; ++i) {
    tally_source &source = tally.sources[i];
    if (tally.relative_only && source.coverage.name[0] == '/') continue;
    total_source_lines(&source);
    print_coverage_summary(&source.coverage, "File");
    tally.line_total += uint32_t(source.coverage.lines);
    tally.lines_executed_total += uint32_t(source.coverage.lines_executed);
    if (tally.write_listings) write_or_remove_listing(resolved, &source);
    print_notice(stdout, "\n");
  }
  std::free(resolved);
  if (tally.multiple_inputs) {
    if (tally.line_total != 0)
      print_lines_executed(tally.line_total, tally.lines_executed_total);
    else
      print_notice(stdout, "No executable lines\n");
  }
}
