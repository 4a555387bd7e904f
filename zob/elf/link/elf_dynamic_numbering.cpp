// Numbering .dynsym: the null symbol, section symbols, forced-local
// symbols, exported local symbols of inputs, then the global symbols.
#include <cstring>

#include "zob/elf/link/elf_dynamic_numbering.h"
#include "zob/elf/link/elf_link_entry_rules.h"

namespace {

// Works out the order of .dynsym and which output sections get a symbol there. Input locals wanted
// in the table are first recorded on the link table's list, with index -1 until the numbering
// runs. The numbering then carries one counter through sections, forced-local entries, recorded
// locals and the remaining entries, and leaves the total in the link table. Locals come before
// globals because ELF requires that order in a symbol table.
struct numbering {
  uint64_t n;
  bool forced_local;  // which pass of the table walk this is
};

// An index of -1 marks an entry that is not dynamic, and it is left alone. Any other value is only
// a sign that the symbol is wanted and gets overwritten, so the numbering can be run again. The
// increment comes before the store, which keeps index 0 for the null symbol.
bool number_entry(zob_link_symbol *entry, void *argument) {
  auto *walk = static_cast<numbering *>(argument);
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (h->made_local == walk->forced_local && h->dynamic_index != -1)
    h->dynamic_index = static_cast<int64_t>(++walk->n);
  return true;
}

uint64_t number_sections(zob *output, zob_link_job *job) {
  const zob_elf_backend_info *backend = zob_elf_file_backend(output);
  uint64_t n = 0;
  for (zob_section *s = output->sections; s != nullptr; s = s->next) {
    zob_elf_section_info *data = zob_elf_section_data(s);
    bool symbol = (s->flags & SEC_ALLOC) != 0 && (s->flags & SEC_EXCLUDE) == 0 &&
                  !(backend != nullptr && backend->skip_section_dynsym_hook != nullptr &&
                    backend->skip_section_dynsym_hook(output, job, s));
    // Sections without a symbol get 0, which also clears an index left by an earlier run.
    uint32_t index = symbol ? static_cast<uint32_t>(++n) : 0;
    if (data != nullptr) data->dynindx = index;
  }
  return n;
}

zob_elf_local_dynamic_entry *find_local(zob_elf_link_table *table, zob *input,
                                        int64_t symbol_index) {
  for (zob_elf_local_dynamic_entry *e = table->local_dynamic; e != nullptr; e = e->next)
    if (e->input == input && e->symbol_index == symbol_index) return e;
  return nullptr;
}

bool pool_ready(zob_elf_link_table *table) {
  if (table->dynstr_pool == nullptr) table->dynstr_pool = _zob_elf_strpool_create();
  return table->dynstr_pool != nullptr;
}

}  // namespace

// With three section symbols, one forced-local entry, two recorded locals and four globals, the
// indexes are 1-3, 4, 5-6 and 7-10, and the count is 11.
uint64_t _zob_elf_number_dynamic_symbols(zob *output, zob_link_job *job,
                                         uint64_t *section_symbols) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (section_symbols != nullptr) *section_symbols = 0;
  if (table == nullptr) return 0;
  numbering walk{0, true};
  if (job->shared || table->relocatable_executable) {
    walk.n = number_sections(output, job);
    if (section_symbols != nullptr) *section_symbols = walk.n;
  }
  zob_link_symbol_walk(&table->base, number_entry, &walk);
  for (zob_elf_local_dynamic_entry *e = table->local_dynamic; e != nullptr; e = e->next)
    e->dynamic_index = static_cast<int64_t>(++walk.n);
  walk.forced_local = false;
  zob_link_symbol_walk(&table->base, number_entry, &walk);
  // The null symbol is counted only when something else is there, so 0 means that no dynamic
  // symbol exists; the planning relies on that.
  uint64_t count = walk.n != 0 ? walk.n + 1 : 0;
  table->dynamic_symbol_count = count;
  return count;
}

// Returns 1 when the symbol is recorded or already was, 0 on failure, and 2 when its section is
// not part of the output and nothing was recorded.
int zob_elf_record_local_dynamic_symbol(zob_link_job *job, zob *input, int64_t symbol_index) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr || !zob_elf_is_elf_file(input)) return 0;
  if (find_local(table, input, symbol_index) != nullptr) return 1;
  zob_elf_file_info *info = zob_elf_info(input);
  if (symbol_index < 0) {
    zob_set_error(zob_err_bad_value);
    return 0;
  }
  auto *entry = static_cast<zob_elf_local_dynamic_entry *>(
      zob_alloc_zeroed(input, sizeof(zob_elf_local_dynamic_entry)));
  if (entry == nullptr) return 0;
  if (zob_elf_get_elf_syms(input, &info->symtab_hdr, 1, static_cast<uint64_t>(symbol_index),
                           &entry->symbol, nullptr, nullptr) == nullptr) {
    zob_release(input, entry);
    return 0;
  }
  uint32_t shndx = entry->symbol.st_shndx;
  // Undefined symbols and reserved indexes, such as the absolute one, name no real section, so
  // there is nothing to look up for them.
  if (shndx != ELF_SHN_UNDEF && shndx < ELF_SHN_LORESERVE) {
    zob_section *section = zob_elf_section_by_index(input, shndx);
    if (section == nullptr || section->output_section == &zob_abs_section) {
      zob_release(input, entry);
      return 2;
    }
  }
  const char *name = zob_elf_string_at(input, info->symtab_hdr.sh_link,
                                       static_cast<uint32_t>(entry->symbol.st_name));
  uint64_t pooled = ZOB_ELF_STRPOOL_FAILED;
  if (name != nullptr && pool_ready(table)) pooled = _zob_elf_strpool_intern(table->dynstr_pool, name, true);
  if (pooled == ZOB_ELF_STRPOOL_FAILED) {
    zob_release(input, entry);
    return 0;
  }
  // From here on the name is an index into the .dynstr pool, no longer an offset into the input's
  // own string table.
  entry->symbol.st_name = pooled;
  entry->next = table->local_dynamic;
  table->local_dynamic = entry;
  entry->input = input;
  entry->symbol_index = symbol_index;
  entry->dynamic_index = -1;
  // A provisional count; the numbering replaces it with the exact one.
  table->dynamic_symbol_count++;
  // Keeps the type in the low four bits and sets the binding in the high four to 0, which is
  // local: 0x12, a global function, becomes 0x02.
  entry->symbol.st_info = static_cast<uint8_t>(entry->symbol.st_info & 0xfu);
  return 1;
}

// The result is -1 both for a symbol never recorded and for one recorded but not yet numbered.
int64_t zob_elf_local_dynamic_index(zob_link_job *job, zob *input, int64_t symbol_index) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return -1;
  zob_elf_local_dynamic_entry *entry = find_local(table, input, symbol_index);
  return entry != nullptr ? entry->dynamic_index : -1;
}

bool _zob_elf_skip_section_dynsym(zob *, zob_link_job *job, zob_section *section) {
  zob_elf_section_info *data = zob_elf_section_data(section);
  if (data == nullptr) return true;
  uint32_t type = data->this_hdr.sh_type;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return true;
  if (section == table->tls_section) return false;
  // Once index sections are chosen, they and the TLS section are the only ones to keep a symbol,
  // and the name test below is not reached.
  if (table->text_index_section != nullptr)
    return section != table->text_index_section && section != table->data_index_section;
  // Sections the linker fills itself have no use for one.
  static const char *const made_by_link[] = {".got", ".got.plt", ".plt"};
  if (table->dynamic_holder == nullptr || section->name == nullptr) return false;
  for (const char *name : made_by_link) {
    if (std::strcmp(section->name, name) != 0) continue;
    zob_section *made = zob_linker_section_by_name(table->dynamic_holder, name);
    // The name alone does not decide: the section is skipped only if the linker's own section of
    // that name was placed in it.
    return made != nullptr && made->output_section == section;
  }
  return false;
}

bool _zob_elf_pie_undefweak_dynamic(zob_link_job *job, zob_link_symbol *entry) {
  zob_elf_link_entry *h = zob_elf_entry(entry);
  if (job->pie && h->dynamic_index == -1 && h->base.kind == ZOB_LSYM_UNDEFWEAK)
    return zob_elf_enter_dynamic_symbol(job, entry);
  return true;
}

zob_section *zob_elf_tls_setup(zob *output, zob_link_job *job) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr) return nullptr;
  zob_section *tls = output->sections;
  while (tls != nullptr && (tls->flags & SEC_THREAD_LOCAL) == 0) tls = tls->next;
  table->tls_section = tls;
  if (tls == nullptr) return nullptr;
  uint32_t power = tls->alignment_power;
  // The first TLS section takes the largest alignment of the unbroken run it starts: powers 3, 5
  // and 4 give it 5. A TLS section after a gap is not considered.
  for (zob_section *s = tls->next; s != nullptr && (s->flags & SEC_THREAD_LOCAL) != 0; s = s->next)
    if (s->alignment_power > power) power = s->alignment_power;
  tls->alignment_power = power;
  return tls;
}
