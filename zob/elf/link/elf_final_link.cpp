// The final link of an ELF output: counting relocations and buffer sizes,
// laying out the file, writing every input through the per-input step, the
// symbol and string tables, output relocations, `.dynamic` and the
// linker-made sections.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "zob/elf/link/elf_dyn_reloc_sort.h"
#include "zob/elf/link/elf_dynamic_numbering.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/elf/link/elf_final_link_state.h"
#include "zob/elf/link/elf_output_relocs.h"
#include "zob/link/link_internal.h"
#include "zob/zob_relocs.h"

namespace {

// Drives the last stage of an ELF link. zob_elf_write_linked_output sets up the link state, and
// run_final_link takes it through a fixed order: measure the inputs, lay out the file, size the
// relocation sections, allocate shared buffers, then write section symbols, inputs, local symbols
// and global symbols. Later steps build on these: relocations are adjusted once the globals have
// indexes, and dynamic entries are filled once addresses are known. Relocation counters serve
// twice, first as totals and then as the next free slot. The state is released whether or not the
// link succeeds.
constexpr uint32_t SHT_SYMTAB_TYPE = 2, SHT_STRTAB_TYPE = 3, SHT_RELA_TYPE = 4,
                   SHT_NOTE_TYPE = 7, SHT_REL_TYPE = 9, SHT_SYMTAB_SHNDX_TYPE = 18;
constexpr uint8_t STT_SECTION_TYPE = 3, STT_FILE_TYPE = 4;
constexpr uint32_t MIN_SYMBOL_BUFFER = 20;
constexpr uint64_t SHF_ALLOC_FLAG = 2;

enum : uint64_t {
  DT_NULL_TAG = 0, DT_HASH_TAG = 4, DT_STRTAB_TAG = 5, DT_SYMTAB_TAG = 6, DT_RELA_TAG = 7,
  DT_RELASZ_TAG = 8, DT_INIT_TAG = 12, DT_FINI_TAG = 13, DT_REL_TAG = 17, DT_RELSZ_TAG = 18,
  DT_TEXTREL_TAG = 22, DT_INIT_ARRAY_TAG = 25, DT_FINI_ARRAY_TAG = 26, DT_INIT_ARRAYSZ_TAG = 27,
  DT_FINI_ARRAYSZ_TAG = 28, DT_PREINIT_ARRAY_TAG = 32, DT_PREINIT_ARRAYSZ_TAG = 33,
  DT_WOX_HASH_TAG = 0x6ffffef5, DT_VERSYM_TAG = 0x6ffffff0, DT_RELACOUNT_TAG = 0x6ffffff9,
  DT_RELCOUNT_TAG = 0x6ffffffa, DT_VERDEF_TAG = 0x6ffffffc, DT_VERNEED_TAG = 0x6ffffffe,
};


const zob_elf_class_ops *class_of(zob *z) { return zob_elf_backend(z)->class_ops; }

// A group of -r output named by a global symbol takes that symbol's index
// in the output's table, now that the globals are written.
bool name_global_group_signatures(zob *output) {
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    zob_elf_section_info *out = zob_elf_section_data(o);
    if ((o->flags & SEC_GROUP) == 0 || out == nullptr ||
        out->this_hdr.sh_info != ZOB_ELF_GROUP_GLOBAL_SIGNATURE)
      continue;
    // The first indirect order leads to an input group section, whose sh_info is the signature's
    // index in that input's own symbol table.
    const zob_link_order_entry *order = o->link_order_head;
    while (order != nullptr && order->kind != ZOB_LO_INDIRECT) order = order->next;
    zob_section *group = order != nullptr ? order->u.indirect.section : nullptr;
    const zob_elf_section_info *in = group != nullptr ? zob_elf_section_data(group) : nullptr;
    zob_elf_link_entry *h =
        in != nullptr ? _zob_elf_input_global_entry(group->owner, in->this_hdr.sh_info) : nullptr;
    // A negative index means the signature was not written to the output symbol table, so the
    // group could not name it.
    if (h == nullptr || h->output_index < 0) return _zob_elf_link_fails(zob_err_bad_value);
    out->this_hdr.sh_info = static_cast<uint32_t>(h->output_index);
  }
  return true;
}

// In a well-formed table sh_info is the index of the first global and so the number of locals. A
// table marked bad may mix the two, so its whole length is counted: 240 bytes of 24-byte symbols
// give 10.
uint64_t local_count_of(zob *input) {
  const zob_elf_file_info *info = zob_elf_info(input);
  const zob_elf_section_header &symtab = info->symtab_hdr;
  if (info->bad_symtab)
    return symtab.sh_entsize == 0 ? 0 : symtab.sh_size / class_of(input)->sym_bytes;
  return symtab.sh_info;
}

// A missing header or a zero entry size counts as no records, which also avoids a division by
// zero.
uint64_t header_records(const zob_elf_section_header *h) {
  return h == nullptr || h->sh_entsize == 0 ? 0 : h->sh_size / h->sh_entsize;
}

// The input buffers are allocated once and reused for each input, so the numbers here are maxima
// over the inputs and not sums. The merged flag records that a mergeable section takes part in the
// link.
struct link_maxima {
  uint64_t contents = 0, external_reloc_bytes = 0, internal_relocs = 0, locals = 0, extended = 0;
  bool merged = false;
};

// Raises the maxima for one input section. The contents size is noted for inputs of other formats
// too, while symbol and relocation sizes matter only for non-dynamic ELF inputs of the output's
// class, which are the ones that go through the per-input step.
void note_input(zob *output, zob_section *input_section, link_maxima *max) {
  // The larger size is taken because contents may be read at their raw size and then edited in
  // place to a different final size.
  uint64_t size = input_section->raw_size > input_section->size ? input_section->raw_size
                                                                : input_section->size;
  zob *input = input_section->owner;
  // Only contents that will be read take room; stored contents past the
  // end of their file cannot be, and leave the buffer small.
  uint64_t file_size = input != nullptr ? zob_file_size(input) : 0;
  bool readable = (input_section->flags & SEC_CONTENTS) != 0 &&
                  (zob_section_compress_state(input_section) != ZOB_COMPRESS_NONE ||
                   file_size == 0 || size <= file_size);
  if (readable && size > max->contents) max->contents = size;
  if (input == nullptr || !zob_elf_is_elf_file(input) || (input->flags & DYNAMIC) != 0) return;
  if (input->target->flavour != zob_flavour_elf ||
      zob_elf_backend(input)->class_ops != class_of(output))
    return;
  const zob_elf_file_info *info = zob_elf_info(input);
  uint64_t locals = local_count_of(input);
  if (locals > max->locals) max->locals = locals;
  if (info->symtab_shndx_hdr.sh_size != 0) {
    uint64_t symbols = info->symtab_hdr.sh_entsize == 0
                           ? 0
                           : info->symtab_hdr.sh_size / info->symtab_hdr.sh_entsize;
    if (symbols > max->extended) max->extended = symbols;
  }
  if ((input_section->flags & SEC_RELOC) == 0) return;
  const zob_elf_section_info *data = zob_elf_section_data(input_section);
  if (data == nullptr) return;
  // A section may have both a REL and a RELA header, and the buffer has to hold the two together.
  uint64_t bytes = (data->rel.header != nullptr ? data->rel.header->sh_size : 0) +
                   (data->rela.header != nullptr ? data->rela.header->sh_size : 0);
  if (bytes > max->external_reloc_bytes) max->external_reloc_bytes = bytes;
  if (input_section->reloc_count > max->internal_relocs)
    max->internal_relocs = input_section->reloc_count;
}

// Relocation counts of every output section and the largest input sizes.
void count_relocations(zob *output, zob_link_job *job, bool emit, link_maxima *max) {
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    o->reloc_count = 0;
    zob_elf_section_info *out = zob_elf_section_data(o);
    uint32_t type = out != nullptr ? out->this_hdr.sh_type : 0;
    for (zob_link_order_entry *p = o->link_order_head; p != nullptr; p = p->next) {
      uint64_t count = 0;
      bool indirect = p->kind == ZOB_LO_INDIRECT;
      if (indirect) {
        zob_section *s = p->u.indirect.section;
        s->state_bits |= ZOB_SEC_LINKER_MARK;
        if ((s->flags & SEC_MERGE) != 0) max->merged = true;
        // Relocation sections are not counted as having relocations of their own, and input
        // relocations count only when they are carried to the output.
        if (type != SHT_REL_TYPE && type != SHT_RELA_TYPE && emit) count = s->reloc_count;
        note_input(output, s, max);
      } else if (p->kind == ZOB_LO_SECTION_RELOC || p->kind == ZOB_LO_SYMBOL_RELOC) {
        count = 1;
      }
      o->reloc_count += static_cast<uint32_t>(count);
      if (out == nullptr) continue;
      // Carried relocations keep the REL or RELA form of their input, so they are counted from its
      // headers. Relocations requested by link orders take the form chosen for the output section.
      if (indirect && emit) {
        const zob_elf_section_info *in = zob_elf_section_data(p->u.indirect.section);
        if (in != nullptr && zob_elf_is_elf_file(p->u.indirect.section->owner)) {
          out->rel.count += static_cast<uint32_t>(header_records(in->rel.header));
          out->rela.count += static_cast<uint32_t>(header_records(in->rela.header));
        }
      } else if ((o->state_bits & ZOB_SEC_USE_RELA) != 0) {
        out->rela.count += static_cast<uint32_t>(count);
      } else {
        out->rel.count += static_cast<uint32_t>(count);
      }
    }
    if (o->reloc_count != 0)
      o->flags |= SEC_RELOC;
    else
      o->flags &= ~SEC_RELOC;
    // Sections that take no memory get address 0 unless the user set one.
    if ((o->flags & SEC_ALLOC) == 0 && (o->state_bits & ZOB_SEC_USER_SET_VMA) == 0) o->vma = 0;
  }
  (void)job;
}

// The input's group size leaves out its members' relocation sections, which
// the output's group lists again beside their members.
void size_linked_groups(zob *output) {
  for (zob_section *o = output->sections; o != nullptr; o = o->next)
    if ((o->flags & (SEC_GROUP | SEC_MADE_BY_LINKER)) == SEC_GROUP && o->contents == nullptr)
      o->size = _zob_elf_linked_group_size(o);
}

// Object attributes gather into the output's own section.
zob_section *take_attribute_section(zob *output) {
  const zob_elf_backend_info *backend = zob_elf_backend(output);
  zob_section *kept = nullptr;
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    bool named = std::strcmp(o->name, ".wox.attributes") == 0 ||
                 (backend->attr_section_name != nullptr &&
                  std::strcmp(o->name, backend->attr_section_name) == 0);
    if (!named) continue;
    for (zob_link_order_entry *p = o->link_order_head; p != nullptr; p = p->next)
      if (p->kind == ZOB_LO_INDIRECT) p->u.indirect.section->flags &= ~SEC_CONTENTS;
    uint64_t size = zob_elf_attributes_size(output);
    if (size != 0) {
      o->size = size;
      kept = o;
      o->link_order_head = o->link_order_tail = nullptr;
    } else {
      o->flags |= SEC_EXCLUDE;
    }
  }
  return kept;
}

bool size_output_relocs(zob *output) {
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0) continue;
    zob_elf_section_info *out = zob_elf_section_data(o);
    if (out == nullptr) continue;
    for (zob_elf_reloc_data *record : {&out->rel, &out->rela}) {
      if (record->header == nullptr) continue;
      if (!_zob_elf_size_output_reloc_section(output, record)) return false;
      // The total has served its purpose once the section is sized. From here the counter is the
      // next free record, which elf_reloc_link_order uses as its slot.
      record->count = 0;
    }
  }
  _zob_elf_place_reloc_sections(output);
  return true;
}

void set_up_symbol_table_header(zob *output) {
  zob_elf_file_info *info = zob_elf_info(output);
  const zob_elf_class_ops *ops = class_of(output);
  zob_elf_section_header *h = &info->symtab_hdr;
  // The number of symbols is not known yet, so the table is placed with size 0 just to fix its
  // file offset. run_final_link places it again from that offset once the symbols are flushed.
  h->sh_size = 0;
  h->sh_type = SHT_SYMTAB_TYPE;
  h->sh_entsize = ops->sym_bytes;
  h->sh_addralign = uint64_t{1} << ops->file_align_power;
  info->output->next_file_position =
      _zob_elf_place_section_in_file(h, info->output->next_file_position, true);
}

// With keep_memory the buffer can hold the locals of the largest input, so 500 locals give room
// for 500 symbols. Otherwise, or with fewer than 20 locals, it holds 20.
bool allocate_symbol_buffers(zob_elf_final_link_state *state, const link_maxima &max) {
  zob *output = state->output;
  const zob_elf_class_ops *ops = class_of(output);
  uint64_t capacity = state->job->keep_memory && max.locals >= MIN_SYMBOL_BUFFER
                          ? max.locals
                          : MIN_SYMBOL_BUFFER;
  state->symbol_buffer = static_cast<uint8_t *>(zob_alloc_heap_array(capacity, ops->sym_bytes));
  if (state->symbol_buffer == nullptr) return false;
  state->symbol_capacity = capacity;
  if (output->section_count > ZOB_ELF_DYNSYM_SECTION_LIMIT) {
    // Holds one 4-byte section index for each output symbol. With 300 locals at most and 70000
    // sections this is 600 + 70000 + 1000 = 71600 entries, or 286400 bytes.
    uint64_t entries = 2 * max.locals + output->section_count + 1000;
    state->extended_out = static_cast<uint8_t *>(zob_alloc_heap_zeroed(entries * 4));
    if (state->extended_out == nullptr) return false;
    state->extended_capacity = entries;
  }
  return true;
}

// The null symbol goes first because ELF reserves index 0 for it. The section symbols follow and
// have to be written before the inputs, since relocations refer to sections through the
// target_index stored here.
bool write_section_symbols(zob_elf_final_link_state *state) {
  zob *output = state->output;
  zob_elf_symbol_entry null_symbol{};
  if (_zob_elf_write_output_symbol(state, nullptr, &null_symbol, &zob_und_section, nullptr) != 1)
    return false;
  zob_elf_file_info *info = zob_elf_info(output);
  for (uint32_t i = 1; i < info->section_count; ++i) {
    zob_elf_section_header *h = info->section_headers[i];
    zob_section *s = h != nullptr ? h->section : nullptr;
    if (s == nullptr || s->owner != output) continue;
    zob_elf_symbol_entry sym{};
    sym.st_info = STT_SECTION_TYPE;
    sym.st_value = state->job->relocatable ? 0 : s->vma;
    sym.st_shndx = i;
    // Read before the write, because the count at that moment is the index the new symbol
    // receives.
    int64_t index = output->symbol_count;
    if (_zob_elf_write_output_symbol(state, nullptr, &sym, s, nullptr) != 1) return false;
    s->target_index = static_cast<int>(index);
  }
  return true;
}

// A count of zero succeeds and leaves the slot as it was, which is null in a fresh state.
template <class T>
bool allocate(T **slot, uint64_t count, uint64_t size) {
  if (count == 0) return true;
  *slot = static_cast<T *>(zob_alloc_heap_array(count, size));
  return *slot != nullptr;
}

bool allocate_input_buffers(zob_elf_final_link_state *state, const link_maxima &max) {
  const zob_elf_class_ops *ops = class_of(state->output);
  state->max_contents = max.contents;
  state->max_external_reloc_bytes = max.external_reloc_bytes;
  state->max_internal_relocs = max.internal_relocs;
  state->max_locals = max.locals;
  state->max_extended = max.extended;
  // Stops at the first failed allocation. Buffers already made stay in the state and are released
  // by zob_elf_write_linked_output. The relocation buffer is scaled because one record in the file
  // can unpack into several internal entries.
  return allocate(&state->contents, max.contents, 1) &&
         allocate(&state->external_relocs, max.external_reloc_bytes, 1) &&
         allocate(&state->internal_relocs, max.internal_relocs * ops->rels_per_external,
                  sizeof(zob_elf_reloc_entry)) &&
         allocate(&state->external_symbols, max.locals, ops->sym_bytes) &&
         allocate(&state->extended_indexes, max.extended, 4) &&
         allocate(&state->internal_symbols, max.locals, sizeof(zob_elf_symbol_entry)) &&
         allocate(&state->symbol_indexes, max.locals, sizeof(int64_t)) &&
         allocate(&state->symbol_sections, max.locals, sizeof(zob_section *));
}

// Measures the run of consecutive thread-local sections from the first one to the end of the last.
// It needs final addresses, so it runs after the layout.
void size_tls(zob_link_job *job, zob *output) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  zob_section *first = table->tls_section;
  if (first == nullptr) return;
  zob_section *last = first;
  for (zob_section *s = first; s != nullptr && (s->flags & SEC_THREAD_LOCAL) != 0; s = s->next) {
    // A section without contents may still show size 0, so its size is taken from its last link
    // order: one at offset 0x10 with size 8 gives 0x18.
    if (s->size == 0 && (s->flags & SEC_CONTENTS) == 0 && s->link_order_tail != nullptr)
      s->size = s->link_order_tail->offset + s->link_order_tail->size;
    last = s;
  }
  uint64_t end = last->vma + last->size;
  if (zob_elf_backend(output)->tls_segment_align == 1) {
    uint64_t align = first->alignment_power < 64 ? uint64_t{1} << first->alignment_power : 1;
    // Rounds the end up to the first section's alignment. With a start of 0x1000, alignment 16 and
    // an end of 0x1034, the end becomes 0x1040 and the size 0x40.
    end = (end + align - 1) & ~(align - 1);
  }
  table->tls_size = end - first->vma;
}

// Sharing one class_ops table is the test for the same ELF class, and so for the same record
// layouts.
bool same_class(zob *output, zob *input) {
  return input != nullptr && input->target->flavour == zob_flavour_elf &&
         zob_elf_is_elf_file(input) && zob_elf_backend(input)->class_ops == class_of(output);
}

const char *class_name(zob *z) {
  const zob_elf_file_info *info = zob_elf_is_elf_file(z) ? zob_elf_info(z) : nullptr;
  return info != nullptr && info->header.e_ident[4] == 2 ? "ELFCLASS64" : "ELFCLASS32";
}

bool elf_reloc_link_order(zob *output, zob_link_job *job, zob_section *section,
                          zob_link_order_entry *order);

// Walks the link orders of each output section. An ELF input of the same class is written whole
// when its first section turns up; relocation orders produce single records; everything else goes
// through the default handling.
bool write_inputs(zob_elf_final_link_state *state) {
  zob *output = state->output;
  zob_link_job *job = state->job;
  std::unordered_set<zob *> begun;
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    for (zob_link_order_entry *p = o->link_order_head; p != nullptr; p = p->next) {
      zob *input = p->kind == ZOB_LO_INDIRECT ? p->u.indirect.section->owner : nullptr;
      if (p->kind == ZOB_LO_INDIRECT && same_class(output, input)) {
        // The per-input step handles the entire file, so later orders naming its sections must be
        // skipped or they would be written twice.
        if (begun.count(input) != 0) continue;
        begun.insert(input);
        if (!elf_link_input_zob(state, input)) return false;
      } else if (p->kind == ZOB_LO_SECTION_RELOC || p->kind == ZOB_LO_SYMBOL_RELOC) {
        if (!elf_reloc_link_order(output, job, o, p)) return false;
      } else if (!_zob_default_link_order(output, job, o, p)) {
        if (p->kind == ZOB_LO_INDIRECT && input != nullptr && zob_elf_is_elf_file(input)) {
          zob_set_error(zob_err_wrong_format);
          _zob_error_handler("%B: file class %s incompatible with %s", input, class_name(input),
                             class_name(output));
        }
        return false;
      }
    }
  }
  if (!job->reduce_memory_overheads) {
    for (zob *input : begun) {
      zob_elf_file_info *info = zob_elf_info(input);
      // Symbols a link keeps in the file's arena go with the file.
      info->cached_symbols = nullptr;
    }
  }
  return true;
}

// Writes a file symbol without a name. Local symbols belong to the file symbol before them, so
// this one keeps later locals from being credited to the last input file.
bool write_file_symbol(zob_elf_final_link_state *state) {
  zob_elf_symbol_entry sym{};
  sym.st_info = STT_FILE_TYPE;
  sym.st_shndx = ELF_SHN_ABS;
  return _zob_elf_write_output_symbol(state, nullptr, &sym, &zob_und_section, nullptr) == 1;
}

// Run once for symbols that end up local and once for the real globals, because ELF wants the
// locals first. The callback reports trouble through walk.failed, so that is checked after each
// walk.
bool walk_globals(zob_elf_final_link_state *state, bool locals) {
  zob_elf_extsym_walk walk{};
  walk.state = state;
  walk.local_pass = locals;
  zob_link_symbol_walk(&zob_elf_job_table(state->job)->base, elf_link_output_extsym, &walk);
  if (walk.failed) return false;
  if (locals && state->file_symbols == 1 && !write_file_symbol(state)) return false;
  // Symbols put off by the first walk are written now, behind the nameless file symbol if the link
  // had exactly one file symbol.
  if (locals && walk.need_second_pass) {
    walk.second_pass = 1;
    zob_link_symbol_walk(&zob_elf_job_table(state->job)->base, elf_link_output_extsym, &walk);
    if (walk.failed) return false;
  }
  return true;
}

// Dynamic symbols already have their indexes, so each is stored straight into its place in
// .dynsym. Missing contents count as zero entries, so an index is then refused; 240 bytes of
// 24-byte symbols accept 0 to 9.
bool put_dynamic_symbol(zob_elf_final_link_state *state, const zob_elf_symbol_entry &sym,
                        uint64_t index) {
  zob *output = state->output;
  const zob_elf_class_ops *ops = class_of(output);
  zob_section *dynsym = state->dynsym_section;
  uint64_t entries = dynsym->contents != nullptr ? dynsym->size / ops->sym_bytes : 0;
  if (index >= entries) return _zob_elf_link_inconsistent(4101);
  ops->put_symbol(output, &sym, dynsym->contents + index * ops->sym_bytes, nullptr);
  return true;
}

bool dynamic_section_index_ok(zob *output, uint32_t index) {
  if (index >= ZOB_ELF_DYNSYM_SECTION_LIMIT && index <= 0xffff)
    return _zob_elf_report_too_many_sections(output);
  return true;
}

// Fills the local part of .dynsym: section symbols for shared or relocatable output, then the
// locals recorded in the link table. Without a .dynsym in the output there is nothing to do and
// the call succeeds.
bool write_dynamic_section_symbols(zob_elf_final_link_state *state) {
  zob *output = state->output;
  zob_link_job *job = state->job;
  zob_elf_link_table *table = zob_elf_job_table(job);
  zob_section *dynsym = state->dynsym_section;
  if (dynsym == nullptr || dynsym->output_section == &zob_abs_section ||
      dynsym->output_section == nullptr)
    return true;
  int64_t last = 0;
  if (job->shared || table->relocatable_executable) {
    for (zob_section *o = output->sections; o != nullptr; o = o->next) {
      zob_elf_section_info *data = zob_elf_section_data(o);
      if (data == nullptr || data->dynindx == 0) continue;
      zob_elf_symbol_entry sym{};
      sym.st_info = STT_SECTION_TYPE;
      sym.st_value = o->vma;
      sym.st_shndx = data->this_idx;
      if (sym.st_shndx == 0) return _zob_elf_link_inconsistent(4102);
      if (!dynamic_section_index_ok(output, sym.st_shndx)) return false;
      if (!put_dynamic_symbol(state, sym, data->dynindx)) return false;
      if (data->dynindx > last) last = data->dynindx;
    }
  }
  for (zob_elf_local_dynamic_entry *e = table->local_dynamic; e != nullptr; e = e->next) {
    zob_elf_symbol_entry sym = e->symbol;
    // Clears the two visibility bits, which mean nothing for a local symbol.
    sym.st_other = static_cast<uint8_t>(sym.st_other & ~3u);
    zob_section *s = zob_elf_section_by_index(e->input, e->symbol.st_shndx);
    if (s != nullptr && s->output_section != nullptr) {
      zob_section *o = s->output_section;
      sym.st_shndx = _zob_elf_header_index_of(output, o);
      if (!dynamic_section_index_ok(output, sym.st_shndx)) return false;
      // The symbol's value counts from its input section: 0x8 in a section placed at 0x40 of an
      // output section at 0x1000 becomes 0x1048.
      sym.st_value = o->vma + s->output_offset + e->symbol.st_value;
    }
    if (!put_dynamic_symbol(state, sym, static_cast<uint64_t>(e->dynamic_index))) return false;
    if (e->dynamic_index > last) last = e->dynamic_index;
  }
  zob_elf_section_info *out = zob_elf_section_data(dynsym->output_section);
  // sh_info has to be the index of the first non-local symbol. If the highest local index is 3 it
  // is 4, and with no locals it is 1, since the null symbol counts as local.
  if (out != nullptr) out->this_hdr.sh_info = static_cast<uint32_t>(last + 1);
  return true;
}

// Needed only when allocate_symbol_buffers made the table. The size comes from the final symbol
// count, so this has to follow the last symbol written.
bool write_extended_indexes(zob_elf_final_link_state *state) {
  zob *output = state->output;
  zob_elf_file_info *info = zob_elf_info(output);
  if (state->extended_out == nullptr) return true;
  zob_elf_section_header *h = &info->symtab_shndx_hdr;
  h->sh_type = SHT_SYMTAB_SHNDX_TYPE;
  h->sh_entsize = 4;
  h->sh_addralign = 4;
  h->sh_size = uint64_t{output->symbol_count} * 4;
  info->output->next_file_position =
      _zob_elf_place_section_in_file(h, info->output->next_file_position, true);
  return zob_seek(output, static_cast<int64_t>(h->sh_offset), SEEK_SET) == 0 &&
         zob_write(state->extended_out, static_cast<int64_t>(h->sh_size), output) ==
             static_cast<int64_t>(h->sh_size);
}

bool write_string_table(zob_elf_final_link_state *state) {
  zob *output = state->output;
  zob_elf_file_info *info = zob_elf_info(output);
  zob_elf_section_header *h = &info->strtab_hdr;
  h->sh_type = SHT_STRTAB_TYPE;
  h->sh_flags = 0;
  h->sh_addr = 0;
  h->sh_size = _zob_strtab_builder_size(state->symbol_names);
  h->sh_link = h->sh_info = 0;
  h->sh_addralign = 1;
  info->output->next_file_position =
      _zob_elf_place_section_in_file(h, info->output->next_file_position, true);
  // With no symbols the header is still placed, but no strings are written.
  if (output->symbol_count == 0) return true;
  return zob_seek(output, static_cast<int64_t>(h->sh_offset), SEEK_SET) == 0 &&
         _zob_strtab_builder_emit(output, state->symbol_names);
}

// Has to follow the global symbol walk. Records written against a global carry index 0 until then,
// and the symbol kept for their slot supplies the real one.
void adjust_output_relocs(zob *output) {
  for (zob_section *o = output->sections; o != nullptr; o = o->next) {
    if ((o->flags & SEC_RELOC) == 0) continue;
    zob_elf_section_info *out = zob_elf_section_data(o);
    if (out != nullptr) {
      if (out->rel.header != nullptr) elf_link_adjust_relocs(output, &out->rel);
      if (out->rela.header != nullptr) elf_link_adjust_relocs(output, &out->rela);
    }
    o->reloc_count = 0;
  }
}

// The output section of that name, or a report and null.
zob_section *named_output(zob *output, const char *name) {
  zob_section *o = zob_section_by_name(output, name);
  if (o == nullptr) {
    _zob_error_handler("%B: could not find output section %s", output, name);
    zob_set_error(zob_err_bad_value);
  }
  return o;
}

// Names the section whose address a dynamic tag stands for. Null means the tag takes no section
// address, and fill_dynamic_entry goes on to its other cases.
const char *address_section_of(uint64_t tag) {
  switch (tag) {
    case DT_PREINIT_ARRAY_TAG: return ".preinit_array";
    case DT_INIT_ARRAY_TAG: return ".init_array";
    case DT_FINI_ARRAY_TAG: return ".fini_array";
    case DT_HASH_TAG: return ".hash";
    case DT_WOX_HASH_TAG: return ".wox.hash";
    case DT_STRTAB_TAG: return ".dynstr";
    case DT_SYMTAB_TAG: return ".dynsym";
    case DT_VERDEF_TAG: return ".wox.version_d";
    case DT_VERNEED_TAG: return ".wox.version_r";
    case DT_VERSYM_TAG: return ".wox.version";
    default: return nullptr;
  }
}

const char *size_section_of(uint64_t tag) {
  switch (tag) {
    case DT_PREINIT_ARRAYSZ_TAG: return ".preinit_array";
    case DT_INIT_ARRAYSZ_TAG: return ".init_array";
    case DT_FINI_ARRAYSZ_TAG: return ".fini_array";
    default: return nullptr;
  }
}

// A function that is unnamed, unknown or undefined leaves the entry as it was and is no error. One
// whose section was dropped from the output gets 0.
bool function_address(zob_link_job *job, const char *name, zob_elf_dynamic_entry *entry) {
  if (name == nullptr) return true;
  zob_link_symbol *h = zob_link_symbol_find(job->symbols, name, false, false, true);
  if (h == nullptr || (h->kind != ZOB_LSYM_DEFINED && h->kind != ZOB_LSYM_DEFWEAK)) return true;
  zob_section *s = h->u.def.section;
  entry->d_val = s->output_section == nullptr
                     ? 0
                     : h->u.def.value + s->output_section->vma + s->output_offset;
  return true;
}

// DT_REL/DT_RELA and their sizes over the allocated relocation headers.
uint64_t reloc_span(zob *output, uint64_t tag) {
  zob_elf_file_info *info = zob_elf_info(output);
  bool rel = tag == DT_REL_TAG || tag == DT_RELSZ_TAG;
  bool size = tag == DT_RELSZ_TAG || tag == DT_RELASZ_TAG;
  uint32_t type = rel ? SHT_REL_TYPE : SHT_RELA_TYPE;
  uint64_t value = 0;
  for (uint32_t i = 1; i < info->section_count; ++i) {
    const zob_elf_section_header *h = info->section_headers[i];
    if (h == nullptr || h->sh_type != type || (h->sh_flags & SHF_ALLOC_FLAG) == 0) continue;
    if (size)
      value += h->sh_size;
    else if (h->sh_addr != 0 && (value == 0 || h->sh_addr < value))
      value = h->sh_addr;
  }
  return value;
}

// Sets the value of one dynamic entry from the finished layout. Tags it does not know pass through
// unchanged. A missing section fails the link, while an empty array section only draws a warning.
bool fill_dynamic_entry(zob_elf_final_link_state *state, zob_elf_dynamic_entry *entry) {
  zob *output = state->output;
  zob_link_job *job = state->job;
  uint64_t tag = entry->d_tag;
  if (tag == DT_INIT_TAG) return function_address(job, job->init_function, entry);
  if (tag == DT_FINI_TAG) return function_address(job, job->fini_function, entry);
  if (const char *name = size_section_of(tag)) {
    zob_section *o = named_output(output, name);
    if (o == nullptr) return false;
    entry->d_val = o->size;
    if (o->size == 0) _zob_error_handler("warning: %s section has zero size", name);
    return true;
  }
  if (const char *name = address_section_of(tag)) {
    zob_section *o = named_output(output, name);
    if (o == nullptr) return false;
    zob_elf_section_info *data = zob_elf_section_data(o);
    if (data != nullptr && data->this_hdr.sh_type == SHT_NOTE_TYPE) {
      _zob_error_handler("warning: section '%s' is being made into a note", name);
      return _zob_elf_link_fails(zob_err_unrepresentable_section);
    }
    entry->d_val = o->vma;
    return true;
  }
  if (tag == DT_REL_TAG || tag == DT_RELSZ_TAG || tag == DT_RELA_TAG || tag == DT_RELASZ_TAG)
    entry->d_val = reloc_span(output, tag);
  return true;
}

// Edits .dynamic in memory, so it has to run after addresses are final and before
// write_holder_sections copies the contents out. Sorting comes first because it yields the number
// of relative relocations to store.
bool fill_dynamic(zob_elf_final_link_state *state, zob *holder) {
  zob *output = state->output;
  zob_link_job *job = state->job;
  zob_section *relocs = nullptr;
  uint64_t relative = 0;
  if (job->combine_relocs) relative = _zob_elf_sort_dynamic_relocs(output, job, &relocs);
  zob_section *dynamic = zob_section_by_name(holder, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return _zob_elf_link_inconsistent(4110);
  const zob_elf_class_ops *ops = class_of(output);
  uint64_t count = dynamic->size / ops->dyn_bytes;
  bool counted = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t *at = dynamic->contents + i * ops->dyn_bytes;
    zob_elf_dynamic_entry entry{};
    ops->get_dyn(holder, at, &entry);
    if (entry.d_tag == DT_NULL_TAG) {
      // The relative count takes over the first spare null entry. The last slot is left alone so
      // that the array still ends in a null: of 20 entries, index 18 may be used but 19 may not.
      if (counted || relative == 0 || relocs == nullptr || i + 1 >= count) continue;
      zob_elf_section_info *data = zob_elf_section_data(relocs);
      uint32_t type = data != nullptr ? data->this_hdr.sh_type : 0;
      if (type != SHT_RELA_TYPE && type != SHT_REL_TYPE) continue;
      entry.d_tag = type == SHT_RELA_TYPE ? DT_RELACOUNT_TAG : DT_RELCOUNT_TAG;
      entry.d_val = relative;
      counted = true;
    } else if (!fill_dynamic_entry(state, &entry)) {
      return false;
    }
    ops->put_dyn(output, &entry, at);
  }
  return true;
}

// Reports once, at the first DT_TEXTREL entry, and returns no status. Whether the report stops the
// link is up to the hook.
void report_text_relocations(zob_elf_final_link_state *state, zob *holder) {
  zob_link_job *job = state->job;
  if (!((job->warn_shared_textrel && job->shared) || job->textrel_error)) return;
  zob_section *dynamic = zob_section_by_name(holder, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return;
  const zob_elf_class_ops *ops = class_of(state->output);
  for (uint64_t i = 0; i < dynamic->size / ops->dyn_bytes; ++i) {
    zob_elf_dynamic_entry entry{};
    ops->get_dyn(holder, dynamic->contents + i * ops->dyn_bytes, &entry);
    if (entry.d_tag != DT_TEXTREL_TAG) continue;
    if (job->hooks != nullptr && job->hooks->print_error != nullptr)
      job->hooks->print_error(job, job->textrel_error
                                       ? "%P%X: read-only segment has dynamic relocations.\n"
                                       : "%P: warning: creating a DT_TEXTREL in a shared object.\n");
    return;
  }
}

// Copies the linker-made sections from memory to their places in the output. It runs after
// fill_dynamic and the backend's hook, so their changes to the contents are included.
bool write_holder_sections(zob_elf_final_link_state *state, zob *holder) {
  zob *output = state->output;
  zob_elf_link_table *table = zob_elf_job_table(state->job);
  zob_section *frame_header = zob_elf_info(output)->output->eh_frame_header;
  for (zob_section *s = holder->sections; s != nullptr; s = s->next) {
    if ((s->flags & SEC_CONTENTS) == 0 || s->size == 0 || (s->flags & SEC_MADE_BY_LINKER) == 0)
      continue;
    zob_section *o = s->output_section;
    // The frame header is skipped because _zob_elf_emit_eh_frame_hdr writes it at the end of the
    // link.
    if (o == nullptr || o == &zob_abs_section || s == frame_header) continue;
    // With stab state present, this table is written later by _zob_stab_write_string_table.
    if (std::strcmp(s->name, ".stabstr") == 0 && table->stab_state != nullptr) continue;
    // The dynamic strings live in a pool and not in the section's contents, so they are written
    // directly at the file offset of the output section.
    if (std::strcmp(s->name, ".dynstr") == 0) {
      zob_elf_section_info *data = zob_elf_section_data(o);
      if (data == nullptr || table->dynstr_pool == nullptr) return _zob_elf_link_inconsistent(4120);
      if (zob_seek(output, static_cast<int64_t>(data->this_hdr.sh_offset), SEEK_SET) != 0 ||
          !_zob_elf_strpool_write(output, table->dynstr_pool))
        return false;
      continue;
    }
    if (s->contents == nullptr) return _zob_elf_link_inconsistent(4121);
    if (!zob_section_set_contents(output, o, s->contents, static_cast<int64_t>(s->output_offset),
                                  s->size))
      return false;
  }
  return true;
}

bool write_attributes(zob *output, zob_section *attributes) {
  if (attributes == nullptr) return true;
  auto *bytes = static_cast<uint8_t *>(zob_alloc_heap(attributes->size));
  if (bytes == nullptr) return false;
  zob_elf_set_obj_attr_contents(output, bytes, attributes->size);
  bool ok = zob_section_set_contents(output, attributes, bytes, 0, attributes->size);
  std::free(bytes);
  return ok;
}

// The order of the steps matters throughout, as most of them use counts, offsets or indexes set by
// earlier ones. A false return leaves cleanup to the caller. The attribute section is handed back
// instead of written here.
bool run_final_link(zob_elf_final_link_state *state, zob_section **attributes) {
  zob *output = state->output;
  zob_link_job *job = state->job;
  zob_elf_link_table *table = zob_elf_job_table(job);
  bool emit = job->relocatable || job->emit_relocs;
  zob *holder = table->dynamic_holder;
  if (table->dynamic_sections_created && holder != nullptr) {
    state->dynsym_section = zob_section_by_name(holder, ".dynsym");
    state->hash_section = zob_section_by_name(holder, ".hash");
    state->versym_section = zob_section_by_name(holder, ".wox.version");
    // Sizing records the chain word size on the section; the chains read
    // it from the section's header.
    zob_elf_section_info *hash = state->hash_section != nullptr
                                     ? zob_elf_section_data(state->hash_section)
                                     : nullptr;
    if (hash != nullptr && hash->this_hdr.sh_entsize == 0)
      hash->this_hdr.sh_entsize =
          state->hash_section->entry_size != 0 ? state->hash_section->entry_size : 4;
  }
  *attributes = take_attribute_section(output);
  link_maxima max;
  count_relocations(output, job, emit, &max);
  if (job->relocatable) size_linked_groups(output);
  // Symbols in merged sections have to be moved before any symbol value is written.
  if (!job->relocatable && max.merged)
    zob_link_symbol_walk(&table->base, _zob_elf_move_merged_symbol, output);
  // A provisional count: nonzero tells the layout to expect a symbol table. It goes back to 0
  // before write_section_symbols, so that the null symbol gets index 0.
  output->symbol_count = job->strip == ZOB_STRIP_ALL ? 0 : 1;
  if (output->output_started) return _zob_elf_link_inconsistent(4100);
  if (!_zob_elf_lay_out_sections(output, job)) return false;
  if (!size_output_relocs(output)) return false;
  set_up_symbol_table_header(output);
  if (!allocate_symbol_buffers(state, max)) return false;
  output->symbol_count = 0;
  if ((job->strip != ZOB_STRIP_ALL || emit) && !write_section_symbols(state)) return false;
  if (!allocate_input_buffers(state, max)) return false;
  size_tls(job, output);
  // Ordered sections have to be sorted before the inputs are written, because the sort can change
  // where their contents go.
  for (zob_section *o = output->sections; o != nullptr; o = o->next)
    if (!_zob_elf_order_link_order_sections(output, o)) return false;
  if (!write_inputs(state)) return false;
  if (state->file_symbols > 1 && !write_file_symbol(state)) return false;
  if (!walk_globals(state, true)) return false;
  // The local walk has just ended, so the current count is the index of the first global, which is
  // what sh_info must hold.
  zob_elf_info(output)->symtab_hdr.sh_info = output->symbol_count;
  if (table->dynamic_sections_created && !write_dynamic_section_symbols(state)) return false;
  if (!walk_globals(state, false)) return false;
  if (!_zob_elf_flush_output_symbols(state, class_of(output))) return false;
  // The symbol table now has its true size, so the next free position is worked out again from its
  // unchanged offset. The tables written next have to start behind it.
  zob_elf_info(output)->output->next_file_position =
      _zob_elf_place_section_in_file(&zob_elf_info(output)->symtab_hdr,
                                     zob_elf_info(output)->symtab_hdr.sh_offset, false);
  if (!write_extended_indexes(state) || !write_string_table(state)) return false;
  adjust_output_relocs(output);
  if (table->dynamic_sections_created && holder != nullptr && !fill_dynamic(state, holder))
    return false;
  if (holder != nullptr) {
    const zob_elf_backend_info *backend = zob_elf_backend(output);
    if (backend->complete_dynamic_sections_hook != nullptr &&
        !backend->complete_dynamic_sections_hook(output, job))
      return false;
    report_text_relocations(state, holder);
    if (!write_holder_sections(state, holder)) return false;
  }
  if (job->relocatable) {
    bool failed = false;
    // Signatures come before the group contents, and both need the output indexes assigned by the
    // global walk.
    if (!name_global_group_signatures(output)) return false;
    zob_map_over_sections(output, zob_elf_set_group_contents, &failed);
    if (failed) return false;
  }
  if (table->stab_state != nullptr &&
      !_zob_stab_write_string_table(output, static_cast<zob_stab_link_info *>(table->stab_state)))
    return false;
  // Comes last because the search table can be written only after the frame sections have been
  // rewritten and their rows recorded.
  if (table->eh_frame_state != nullptr && !_zob_elf_emit_eh_frame_hdr(output, job)) return false;
  return true;
}

// The addend of a partial-in-place script relocation goes into the contents.
bool write_order_addend(zob *output, zob_link_job *job, zob_section *section,
                        zob_link_order_entry *order, const zob_howto *howto, const char *name) {
  uint64_t addend = order->u.reloc.p->addend;
  uint32_t size = zob_get_reloc_size(howto);
  auto *buffer = static_cast<uint8_t *>(zob_alloc_heap_zeroed(size != 0 ? size : 1));
  if (buffer == nullptr) return false;
  // Applying the addend to a zeroed field yields the bytes to store at the order's offset. A howto
  // without a size still gets a one-byte buffer.
  zob_reloc_result result = _zob_relocate_contents(howto, output, addend, buffer);
  bool ok = true;
  if (result == ZOB_RR_OVERFLOW) {
    // On overflow the hook decides: if it returns true, the field is written and the link goes on.
    ok = _zob_link_call_hook(job, &zob_link_hooks::overflow_report,
                             static_cast<zob_link_symbol *>(nullptr), name, howto->name,
                             static_cast<int64_t>(addend), static_cast<zob *>(nullptr),
                             static_cast<zob_section *>(nullptr), uint64_t{0});
  } else if (result != ZOB_RR_OK) {
    // A howto the addend cannot go through fails the link, not the process.
    zob_set_error(zob_err_bad_value);
    ok = false;
  }
  ok = ok && zob_section_set_contents(output, section, buffer,
                                      static_cast<int64_t>(order->offset), size);
  std::free(buffer);
  return ok;
}

// Writes one relocation asked for by a link order into the output section's relocation records.
// The room was counted by count_relocations, and a full or missing record table is reported as an
// inconsistency.
bool elf_reloc_link_order(zob *output, zob_link_job *job, zob_section *section,
                          zob_link_order_entry *order) {
  zob_link_reloc_request *request = order->u.reloc.p;
  if (request == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  const zob_howto *howto = output->target->reloc_kind_by_code(output, request->reloc);
  if (howto == nullptr) return _zob_elf_link_fails(zob_err_bad_value);
  zob_elf_section_info *out = zob_elf_section_data(section);
  zob_elf_reloc_data *record = nullptr;
  if (out != nullptr) record = out->rel.header != nullptr ? &out->rel : &out->rela;
  if (record == nullptr || record->header == nullptr || record->header->contents == nullptr)
    return _zob_elf_link_inconsistent(4130);
  uint64_t slots = header_records(record->header);
  if (record->count >= slots) return _zob_elf_link_inconsistent(4131);

  uint64_t index = 0;
  int64_t addend = static_cast<int64_t>(request->addend);
  const char *name = nullptr;
  if (order->kind == ZOB_LO_SECTION_RELOC) {
    zob_section *target = request->target.section;
    if (target == nullptr) return _zob_elf_link_inconsistent(4132);
    name = target->name;
    // This index was stored by write_section_symbols, so a zero means the target has no section
    // symbol.
    index = static_cast<uint64_t>(target->target_index);
    if (index == 0) _zob_assert_fail("zob/elf/link", 4133);
  } else {
    name = request->target.name;
    zob_link_symbol *h = name != nullptr ? zob_link_symbol_find_wrapped(output, job, name, false,
                                                                        false, true)
                                         : nullptr;
    // A defined symbol is reached through its output section's symbol, so the record does not
    // depend on the symbol's own index, which is not assigned yet.
    if (h != nullptr && (h->kind == ZOB_LSYM_DEFINED || h->kind == ZOB_LSYM_DEFWEAK)) {
      zob_section *s = h->u.def.section;
      zob_section *o = s->output_section != nullptr ? s->output_section : s;
      index = static_cast<uint64_t>(o->target_index);
      addend += static_cast<int64_t>(o->vma + s->output_offset);
    } else if (h != nullptr) {
      zob_elf_entry(h)->output_index = -2;
      // The symbol is kept under the same slot number as the record, so that adjust_output_relocs
      // can match the two. The slot must not change before record->count is raised below.
      if (record->hashes != nullptr)
        static_cast<zob_link_symbol **>(record->hashes)[record->count] = h;
      index = 0;
    } else {
      // An unknown name is reported, and if the hook allows it the record is written against
      // symbol 0.
      if (!_zob_link_call_hook(job, &zob_link_hooks::orphan_reloc_report, name,
                               static_cast<zob *>(nullptr), static_cast<zob_section *>(nullptr),
                               uint64_t{0}))
        return false;
      index = 0;
    }
  }
  // The howto keeps its addend in the section contents, so the combined addend is written there as
  // well. Copies are passed on so that the caller's order and request stay unchanged.
  if (howto->partial_in_place && addend != 0) {
    zob_link_reloc_request adjusted = *request;
    adjusted.addend = static_cast<uint64_t>(addend);
    zob_link_order_entry copy = *order;
    copy.u.reloc.p = &adjusted;
    if (!write_order_addend(output, job, section, &copy, howto, name)) return false;
  }
  const zob_elf_class_ops *ops = class_of(output);
  zob_elf_reloc_entry records[3]{};
  // A relocatable file stores the offset within the section, any other output the address: offset
  // 0x10 in a section at 0x2000 becomes 0x2010.
  uint64_t offset = order->offset + (job->relocatable ? 0 : section->vma);
  // Classes that unpack one external record into several entries need the same offset in each;
  // type and addend go in the first.
  for (uint32_t i = 0; i < ops->rels_per_external && i < 3; ++i) records[i].r_offset = offset;
  uint32_t shift = ops->address_bits == 64 ? 32 : 8;
  // The symbol index sits above the type: index 5 with type 1 is 0x500000001 in 64-bit ELF and
  // 0x501 in 32-bit ELF.
  records[0].r_info = (index << shift) | howto->type;
  records[0].r_addend = addend;
  uint8_t *at = record->header->contents + uint64_t{record->count} * record->header->sh_entsize;
  // The entry size given to the section tells which of the two record forms to write.
  if (record->header->sh_entsize == ops->rel_bytes)
    ops->put_rel(output, records, at);
  else
    ops->put_rela(output, records, at);
  record->count++;
  return true;
}

}  // namespace

// Entry point of the final link. The state starts zeroed, so it can be released at whatever step
// run_final_link stops. Attributes are written last, and only after a successful link.
bool zob_elf_write_linked_output(zob *output, zob_link_job *job) {
  if (zob_elf_job_table(job) == nullptr) return _zob_elf_link_fails(zob_err_wrong_format);
  if (job->shared) output->flags |= DYNAMIC;
  zob_elf_final_link_state state{};
  state.job = job;
  state.output = output;
  state.symbol_names = _zob_elf_new_plain_string_table();
  if (state.symbol_names == nullptr) return false;
  zob_section *attributes = nullptr;
  bool ok = run_final_link(&state, &attributes);
  _zob_elf_free_final_link_state(output, &state);
  if (!ok) {
    // A layout that failed would be tried again at close, from a symbol
    // list the link never made.
    if (!output->output_started) output->symbol_count = 0;
    return false;
  }
  zob_elf_info(output)->output->made_by_linker = true;
  return write_attributes(output, attributes);
}
