// The local symbols of the inputs of other formats in a COFF final link,
// written after the COFF inputs' own symbols.
#include <cstring>

#include "zob/coff/coff_link.h"

namespace {

// Local, and none of section symbol, debugging relocation, thread-local,
// the two relocation-expression flags and synthetic.
constexpr uint32_t LOCAL_MASK = 0x3e0101;

bool wanted_local(zob_link_job *job, zob *input, const zob_symbol *symbol) {
  // The test needs SYM_LOCAL set and every other bit of the mask clear, so a symbol with one of
  // the excluded flags is refused even when it is local.
  if ((symbol->flags & LOCAL_MASK) != SYM_LOCAL) return false;
  if ((symbol->flags & SYM_DEBUGGING) != 0 && (symbol->flags & SYM_FILE) == 0) return false;
  const char *name = symbol->name != nullptr ? symbol->name : "";
  if (job->strip == ZOB_STRIP_SOME && !coff_keep_name(job, name)) return false;
  // ZOB_DISCARD_SEC_MERGE drops local labels only in mergeable sections of a final output, while
  // ZOB_DISCARD_L drops them wherever they are.
  bool merged = job->discard == ZOB_DISCARD_SEC_MERGE && symbol->section != nullptr &&
                (symbol->section->flags & SEC_MERGE) != 0 && !job->relocatable;
  if ((merged || job->discard == ZOB_DISCARD_L) &&
      input->target->is_local_label_name(input, name))
    return false;
  return true;
}

bool write_entry_at(zob *output, int64_t index, const coff_native_symbol *sym) {
  uint8_t raw[18];
  unsigned size = coff_backend(output)->symbol_entry_out(output, sym, raw);
  int64_t at = pe_data_of(output)->symbol_table_position + index * 18;
  return zob_seek(output, at, SEEK_SET) == 0 &&
         zob_write(raw, size, output) == static_cast<int64_t>(size);
}

bool write_one(zob *output, coff_final_link_state *state, zob_symbol *symbol) {
  pe_private_data *pd = pe_data_of(output);
  int64_t index = pd->raw_count;
  // Patching an earlier entry moves the file position, so each symbol seeks to the end of the
  // table again before it is written.
  if (zob_seek(output, pd->symbol_table_position + index * 18, SEEK_SET) != 0) return false;
  uint64_t written = static_cast<uint64_t>(index);
  coff_string_sink sink;
  coff_native_entry copy{};
  if (!coff_write_foreign_symbol(output, symbol, &written, &sink, &copy)) return false;
  if (written == static_cast<uint64_t>(index)) return true;  // dropped with its section
  coff_native_symbol *sym = &copy.sym;
  const char *name = symbol->name != nullptr ? symbol->name : "";
  // A name over 8 characters cannot sit in the entry itself. Its string offset counts the table's
  // leading 4-byte size word, so builder offset 0 is stored as 4, and the entry is written again
  // with that reference.
  if (std::strlen(name) > 8) {
    int64_t string = _zob_strtab_builder_add(state->strings, name,
                                             !state->job->traditional_format, true);
    if (string < 0) return false;
    sym->name.ref.zeroes = 0;
    sym->name.ref.offset = static_cast<uint32_t>(string + 4);
    if (!write_entry_at(output, index, sym)) return false;
  }
  // File symbols form a chain in which the value is the index of the next one. When one at 25
  // follows one at 10, entry 10 is written again with value 25.
  if (sym->storage_class == COFF_CLASS_FILE) {
    if (state->last_file_index >= 0) {
      state->last_file.value = static_cast<uint64_t>(index);
      if (!write_entry_at(output, state->last_file_index, &state->last_file)) return false;
    }
    state->last_file_index = index;
    state->last_file = *sym;
  }
  // Moved only after the writes succeeded, by as many entries as the symbol used.
  pd->raw_count = static_cast<int64_t>(written);
  return true;
}

}  // namespace

bool coff_link_write_foreign_locals(zob *output, coff_final_link_state *state) {
  zob_link_job *job = state->job;
  if (job->strip == ZOB_STRIP_ALL || job->discard == ZOB_DISCARD_ALL) return true;
  for (zob *input = job->inputs; input != nullptr; input = input->next_link_input) {
    if (input->target->flavour == zob_flavour_coff || (input->flags & HAS_SYMS) == 0) continue;
    if (!zob_link_ensure_symbols(input)) return false;
    for (uint32_t i = 0; i < input->symbol_count; i++) {
      zob_symbol *symbol = input->symbols[i];
      // A null entry ends this input's list but not the loop over the inputs.
      if (symbol == nullptr) break;
      if (wanted_local(job, input, symbol) && !write_one(output, state, symbol)) return false;
    }
  }
  return true;
}
