// One output object made from one input: header values, architecture, PE
// image values, the output sections, added and debug-link sections, gap
// filling, the symbol table, relocations and contents.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "quarrix/strip/strip.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "zob/zob_coff.h"
#include "zob/zob_elf.h"
#include "zob/zob_dwarf.h"
#include "zob/zob_relocs.h"

// Copies one opened input into one opened output in a fixed order, driven by copy_object_contents.
// Header values and the architecture come first, then the input's symbols are read and every
// output section is created and sized; only after that are symbols, relocations and contents
// handed over. Each input section's output_section links the passes over sections, while copy_run
// carries the options, the symbol tables and the exit status. Some failures return false and end
// the copy at once, others only set copy_run.status, which makes the later section passes skip
// their work. The group and sorted-symbol tables kept at file level belong to the object being
// copied and are reset for each one.
void keep_symbols_named_by_relocations(zob *input, zob_section *section, void *symbols);
int64_t filter_symbols(zob *input, zob *output, zob_symbol **symbols, int64_t count,
                       zob_symbol **kept);

namespace {

// Upper limit of the buffer write_gaps fills, so a huge gap is written in pieces instead of
// needing memory of its own size.
constexpr uint64_t GAP_CHUNK = 8192;

const char *input_name(zob *input) { return zob_get_archive_filename(input); }

// The flavour alone does not tell, since plain COFF objects share it; the target's name must also
// begin with "pei-".
bool is_pe_image_target(const zob_target *target) {
  return target->flavour == zob_flavour_coff && strncmp(target->target_name, "pei-", 4) == 0;
}

// Memory of the output's arena: a fatal message later in the copy must not
// leave it behind.
void *output_array(zob *output, size_t count, size_t size) {
  void *block = zob_alloc_zeroed_array(output, count, size);
  if (block == nullptr) alloc_failed(count * size);
  return block;
}

// These sections are shared objects recognised by address, not sections of the input, so a symbol
// in one of them cannot belong to a removed section.
bool is_special_section(const zob_section *section) {
  return section == &zob_abs_section || section == &zob_com_section || section == &zob_und_section;
}

void mark_vma_user_set(zob_section *section) { section->state_bits |= ZOB_SEC_USER_SET_VMA; }

bool architecture_unknown(zob *z) {
  return z->arch == nullptr || zob_get_arch(z) == zob_arch_unknown_number;
}

// An architecture given by option counts only for an input that has none of its own; otherwise it
// is ignored with a message. False means the output cannot stand for the input's machine, and the
// copy ends.
bool set_architecture(zob *input, zob *output, const zob_arch_info *arch) {
  int number = zob_get_arch(input);
  uint64_t machine = zob_get_mach(input);
  if (arch != nullptr) {
    if (architecture_unknown(input)) {
      number = arch->arch_number;
      machine = arch->mach_number;
    } else {
      tool_nonfatal("Input file `%s' ignores binary architecture parameter.", input_name(input));
    }
  }
  if (output->target->set_arch_mach(output, number, machine)) return true;
  // The target refused the exact machine. That is still accepted when the input's target was not
  // merely the default and both sides report the same architecture number.
  if (!input->target_was_default && zob_get_arch(input) == zob_get_arch(output)) return true;
  if (architecture_unknown(input))
    tool_nonfatal("Unable to recognise the format of the input file `%s'", input_name(input));
  else
    tool_nonfatal("Output file cannot represent architecture `%s'",
                  zob_arch_mach_printable_name(zob_get_arch(input), zob_get_mach(input)));
  return false;
}

// The unset marker leaves whatever the field already holds, which for an image input is the
// input's own value.
void store_pe_value(uint64_t value, uint64_t *field) {
  if (value != PE_VALUE_UNSET) *field = value;
}

// A new image base moves the whole image with it: sections keep their
// offsets from the base, so their addresses move by the change of base.
uint64_t image_base_shift(zob *input, zob *output) {
  // Without a requested base, or for an output that is no PE image, nothing moves.
  if (copy_run.pe_image_base == PE_VALUE_UNSET || !is_pe_image_target(output->target)) return 0;
  const pe_optional_header *in =
      is_pe_image_target(input->target) ? zob_pe_optional_header(input) : nullptr;
  // An input that is no image counts as based at 0. Moving from 0x400000 to 0x10000000 gives
  // 0xfc00000; a lower base wraps around, and the later unsigned addition wraps back to the right
  // address.
  return copy_run.pe_image_base - (in != nullptr ? in->ImageBase : 0);
}

void set_pe_image_values(zob *input, zob *output) {
  pe_optional_header *out = zob_pe_optional_header(output);
  if (out == nullptr) return;
  // The whole header is copied first, so that each requested value stored below replaces the
  // input's.
  if (is_pe_image_target(input->target) && zob_pe_optional_header(input) != nullptr)
    *out = *zob_pe_optional_header(input);
  pe_optional_header &h = *out;
  store_pe_value(copy_run.pe_file_alignment, &h.FileAlignment);
  store_pe_value(copy_run.pe_heap_commit, &h.SizeOfHeapCommit);
  store_pe_value(copy_run.pe_heap_reserve, &h.SizeOfHeapReserve);
  store_pe_value(copy_run.pe_image_base, &h.ImageBase);
  store_pe_value(copy_run.pe_section_alignment, &h.SectionAlignment);
  store_pe_value(copy_run.pe_stack_commit, &h.SizeOfStackCommit);
  store_pe_value(copy_run.pe_stack_reserve, &h.SizeOfStackReserve);
  if (copy_run.pe_subsystem != PE_SUBSYSTEM_UNSET) h.Subsystem = copy_run.pe_subsystem;
  if (copy_run.pe_major_subsystem_version != PE_SUBSYSTEM_UNSET)
    h.MajorSubsystemVersion = copy_run.pe_major_subsystem_version;
  if (copy_run.pe_minor_subsystem_version != PE_SUBSYSTEM_UNSET)
    h.MinorSubsystemVersion = copy_run.pe_minor_subsystem_version;
  if (copy_run.pe_file_alignment == PE_VALUE_UNSET) copy_run.pe_file_alignment = 0x200;
  if (copy_run.pe_section_alignment == PE_VALUE_UNSET) copy_run.pe_section_alignment = 0x1000;
  // Only a warning, and the copy goes on. A file alignment of 0x2000 with no section alignment
  // given compares 0x1000 with 0x2000 and is reported.
  if (copy_run.pe_section_alignment < copy_run.pe_file_alignment)
    tool_nonfatal("warning: file alignment (0x%016" PRIx64 ") > section alignment (0x%016" PRIx64
                  ")",
                  copy_run.pe_file_alignment, copy_run.pe_section_alignment);
}

// An image without an entry keeps none when its base moves.
uint64_t input_start(zob *input, zob *output) {
  if (input->start_address == 0) return 0;
  return input->start_address + image_base_shift(input, output);
}

// Replaces the tables left by the previous object. On success both table pointers name the same
// array, which stands for "not filtered" until copy_object_contents gives the output a table of
// its own.
bool read_symbols(zob *input) {
  release_copy_symbols();
  int64_t size = input->target->symbol_table_size(input);
  if (size < 0) {
    tool_library_error_at(nullptr, input, nullptr, nullptr);
    return false;
  }
  // Room for the terminating null whatever the target answered.
  size_t bytes = static_cast<size_t>(size) + sizeof(zob_symbol *);
  copy_run.input_symbols = static_cast<zob_symbol **>(calloc_or_exit(1, bytes));
  int64_t count = input->target->fill_symbol_table(input, copy_run.input_symbols);
  // One slot must remain for the terminating null. With 8-byte pointers, a size answer of 24 gives
  // four slots, so a count of 3 passes and 4 is refused.
  if (count < 0 || static_cast<uint64_t>(count) >= bytes / sizeof(zob_symbol *)) {
    tool_library_error_at(nullptr, input, nullptr, nullptr);
    return false;
  }
  copy_run.input_symbol_count = count;
  copy_run.output_symbols = copy_run.input_symbols;
  return true;
}

// ---------------------------------------------------------------------------
// Output sections

uint64_t interleaved_size(uint64_t size) {
  // Rounds up to whole interleave steps and keeps the width of each. For 10 bytes, interleave 4
  // and width 2, (10 + 3) / 4 is 3 steps and the section gets 6 bytes. The interleave must not be
  // zero.
  uint64_t step = static_cast<uint64_t>(copy_run.interleave);
  return (size + step - 1) / step * static_cast<uint64_t>(copy_run.interleave_width);
}

// A rule for the section replaces the general address change, it does not add to it. With a
// general change of 0x100, address 0x1000 becomes 0x1100; under an adjusting rule of 0x20 it
// becomes 0x1020, and under a setting rule exactly the rule's value. Negative changes work through
// unsigned wraparound.
uint64_t changed_address(uint64_t address, const section_rule *rule, uint32_t set_flag,
                         int64_t value) {
  if (rule == nullptr) return address + static_cast<uint64_t>(copy_run.section_address_change);
  if (rule->flags & set_flag) return static_cast<uint64_t>(value);
  return address + static_cast<uint64_t>(value);
}

// In the output's arena: the section keeps the pointer until it is written.
const char *output_name(zob *output, const char *prefix, const char *name) {
  size_t a = strlen(prefix), b = strlen(name);
  auto *text = static_cast<char *>(zob_alloc(output, a + b + 1));
  if (text == nullptr) alloc_failed(a + b + 1);
  memcpy(text, prefix, a);
  // The extra byte carries the terminating null over.
  memcpy(text + a, name, b + 1);
  return text;
}

bool flavours_are(zob *input, zob *output, zob_flavour from, zob_flavour to) {
  return input->target->flavour == from && output->target->flavour == to;
}

bool groups_become_comdat(zob *input, zob *output) {
  return flavours_are(input, output, zob_flavour_elf, zob_flavour_coff);
}

// Runs once for each input section and reports failures through copy_run.status. A section that is
// dropped, or that cannot be created or sized, returns before output_section is linked.
void setup_output_section(zob *input, zob_section *section, void *output_arg) {
  auto *output = static_cast<zob *>(output_arg);
  if (section_is_dropped(section)) return;
  // A group lists its members' contents, which an extract keeps none of;
  // COFF keeps groups as COMDAT sections instead (carry_group_to_coff).
  if ((section->flags & SEC_GROUP) != 0 &&
      (copy_run.extract_symbol || groups_become_comdat(input, output)))
    return;

  const char *name = section->name;
  uint32_t flags = section->flags;
  // Looked up by the input's name, as are all the rules below: after renaming .text to .code, a
  // rule must still say .text to apply.
  if (const section_rename *rename = find_section_rename(name)) {
    name = rename->new_name;
    // New flags may take the contents away, but relocations stay with them.
    if (rename->flags != RENAME_KEEP_FLAGS)
      flags = rename->flags | ((rename->flags & SEC_CONTENTS) != 0 ? flags & SEC_RELOC : 0);
  }
  // For an allocated section the prefix for allocated sections wins over the general one; the two
  // are not combined.
  const char *prefix = nullptr;
  if (copy_run.alloc_section_prefix != nullptr && (section->flags & SEC_ALLOC) != 0)
    prefix = copy_run.alloc_section_prefix;
  else if (copy_run.section_prefix != nullptr)
    prefix = copy_run.section_prefix;
  // The prefix goes in front of the new name, so .text renamed to .code with prefix .x becomes
  // .x.code.
  if (prefix != nullptr) name = output_name(output, prefix, name);

  bool to_nobits = false;
  // Tested before the keep-debug case, so a section with a flags rule escapes the emptying below.
  // The rule decides every flag except that contents and relocations already present stay.
  if (const section_rule *rule = find_section_rule(section->name, false, RULE_SET_FLAGS)) {
    flags = (flags & (SEC_CONTENTS | SEC_RELOC)) | rule->section_flags;
  } else if (copy_run.level == STRIP_LEVEL_KEEP_DEBUG && (flags & (SEC_ALLOC | SEC_GROUP)) != 0 &&
             !zob_elf_section_is_note(input, section)) {
    // Allocated sections and groups keep their place, name and size but lose their contents, which
    // stay in the stripped file; notes are exempt.
    flags &= ~(SEC_LOAD | SEC_CONTENTS | SEC_GROUP);
    if (output->target->flavour == zob_flavour_elf) {
      // The input section is changed too, because the later passes and the group test below read
      // its flags.
      section->flags &= ~(SEC_LOAD | SEC_CONTENTS | SEC_GROUP);
      to_nobits = true;
    }
  }

  zob_section *out = zob_section_create_dup_with_flags(output, name, flags);
  if (out == nullptr) {
    copy_run.status = 1;
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "failed to create output section");
    return;
  }
  if (to_nobits) zob_elf_make_section_nobits(output, out);

  uint64_t size = section->size;
  // Byte selection is tested first, so it decides the size even during an extract; a plain extract
  // makes each section empty.
  if (copy_run.copy_byte >= 0)
    size = interleaved_size(size);
  else if (copy_run.extract_symbol)
    size = 0;
  if (!zob_section_set_size(output, out, size)) {
    copy_run.status = 1;
    tool_library_error_at(shown_output_name(output), output, out, "failed to set size");
    return;
  }

  const section_rule *vma_rule =
      find_section_rule(section->name, false, RULE_SET_VMA | RULE_ADJUST_VMA);
  // The shift for a new image base is applied before the rules, so an adjusting rule works from
  // the moved address and a setting rule overrides the move.
  uint64_t shift = image_base_shift(input, output);
  uint64_t vma = changed_address(section->vma + shift, vma_rule, RULE_SET_VMA,
                                 vma_rule != nullptr ? vma_rule->vma_value : 0);
  out->vma = out->lma = vma;
  mark_vma_user_set(out);
  // The load address starts from the input's own load address, not from the new virtual one, so a
  // rule for one leaves the other where it was.
  const section_rule *lma_rule =
      find_section_rule(section->name, false, RULE_SET_LMA | RULE_ADJUST_LMA);
  out->lma = changed_address(section->lma + shift, lma_rule, RULE_SET_LMA,
                             lma_rule != nullptr ? lma_rule->lma_value : 0);

  out->alignment_power = section->alignment_power;
  out->entry_size = section->entry_size;
  // From here on the later passes see the section as copied: they find the output section only
  // through this pointer.
  section->output_section = out;
  section->output_offset = 0;
  if (copy_run.extract_symbol) return;

  if (section->flags & SEC_GROUP) {
    zob_symbol *key = section_group_key_symbol(section, input);
    if (key != nullptr) {
      // The same bit as SYM_KEEP_FLAG below: the group is named by this symbol, so the symbol
      // filter has to leave it in.
      key->flags |= 0x20;
      zob_elf_set_group_key(input, section, key);
    }
  }
  // The section stays linked after a failure, but the status now makes the relocation and contents
  // passes skip it.
  if (!output->target->copy_private_section_data(input, section, output, out)) {
    copy_run.status = 1;
    tool_library_error_at(shown_output_name(output), output, out, "failed to copy private data");
  }
}

// ---------------------------------------------------------------------------
// What one flavour says that the other says in its own way

// Another flavour has no compressed form of its own: such sections are
// copied inflated, where their relocations point.
bool inflate_compressed_sections(zob *input, zob *output) {
  // ELF to ELF can keep the compressed form, and other inputs are left alone, so only ELF going to
  // another flavour does any work.
  if (input->target->flavour != zob_flavour_elf || output->target->flavour == zob_flavour_elf)
    return true;
  for (zob_section *s = input->sections; s != nullptr; s = s->next) {
    if (zob_elf_read_inflated(input, s)) continue;
    tool_library_error_at(nullptr, input, s, "cannot decompress the section");
    return false;
  }
  return true;
}

// A COFF weak external whose default is defined becomes an ELF weak
// definition at the default.
void define_weak_externals(zob *input, zob *output) {
  if (!flavours_are(input, output, zob_flavour_coff, zob_flavour_elf)) return;
  for (int64_t i = 0; i < copy_run.input_symbol_count; i++) {
    zob_symbol *symbol = copy_run.input_symbols[i];
    // Already defined weak symbols and ordinary undefined ones are left as they are.
    if ((symbol->flags & SYM_WEAK) == 0 || symbol->section != &zob_und_section) continue;
    zob_symbol *fallback = zob_coff_weak_default(input, symbol);
    if (fallback == nullptr) continue;
    // Changed in place in the input's symbol, which the output's table points to as well. SYM_WEAK
    // stays set, which makes the result a weak definition, and the function or object mark is
    // taken from the default.
    symbol->section = fallback->section;
    symbol->value = fallback->value;
    symbol->flags |= fallback->flags & (SYM_FUNCTION | SYM_OBJECT);
  }
}

// Set on symbols that groups depend on, before the filter runs.
constexpr uint32_t SYM_KEEP_FLAG = 0x20;

// Section symbols of the input by section index, and the ones the output
// gains: a COFF COMDAT section needs the definition entry its section
// symbol is written with, which an ELF file without relocations against the
// section does not have.
struct section_symbols {
  // One slot for each section of the input, null where the symbol table has no section symbol.
  std::vector<zob_symbol *> by_index;
  // Symbols absent from the input's table; with_added_symbols appends them to the output's.
  std::vector<zob_symbol *> added;
};
// Rebuilt by carry_groups for each object, as its pointers refer to one input only.
section_symbols comdat_symbols;

void index_section_symbols(zob *input) {
  comdat_symbols.by_index.assign(input->section_count, nullptr);
  comdat_symbols.added.clear();
  for (int64_t i = 0; i < copy_run.input_symbol_count; i++) {
    zob_symbol *symbol = copy_run.input_symbols[i];
    const zob_section *section = symbol->section;
    // The owner test leaves out the shared special sections, whose indexes say nothing about this
    // input, and the range test guards the vector. The first symbol found for a section keeps the
    // slot.
    if ((symbol->flags & SYM_SECTION_SYM) != 0 && section != nullptr && section->owner == input &&
        section->index >= 0 && static_cast<uint32_t>(section->index) < input->section_count &&
        comdat_symbols.by_index[section->index] == nullptr)
      comdat_symbols.by_index[section->index] = symbol;
  }
}

// Kept through any filter; made when the input has none.
bool give_section_symbol(zob_section *section) {
  // Also false for every section when the table was not built, since the vector is then empty.
  if (section->index < 0 || static_cast<uint32_t>(section->index) >= comdat_symbols.by_index.size())
    return false;
  // A reference, so a symbol made below is stored in the slot. A second call for the same section
  // then finds it and does not add it twice.
  zob_symbol *&symbol = comdat_symbols.by_index[section->index];
  if (symbol == nullptr) {
    if (section->symbol == nullptr) return false;
    symbol = section->symbol;
    comdat_symbols.added.push_back(symbol);
  }
  symbol->flags |= SYM_KEEP_FLAG;
  return true;
}

// The output symbols with the section symbols made for COMDAT sections.
zob_symbol **with_added_symbols(zob *output, zob_symbol **symbols, uint32_t *count) {
  // Without additions the caller's table and count are passed through untouched.
  if (comdat_symbols.added.empty()) return symbols;
  size_t n = *count, extra = comdat_symbols.added.size();
  // One slot more than needed, zeroed, ends the table with a null: 5 symbols and 2 additions take
  // 8 slots. The original symbols come first and so keep their positions.
  auto **all = static_cast<zob_symbol **>(output_array(output, n + extra + 1, sizeof(zob_symbol *)));
  std::copy(symbols, symbols + n, all);
  std::copy(comdat_symbols.added.begin(), comdat_symbols.added.end(), all + n);
  *count = static_cast<uint32_t>(n + extra);
  return all;
}

// An ELF COMDAT group becomes COFF COMDAT sections: the member defining the
// group's key stands for the group, the others go with it.
void carry_group_to_coff(zob *input, zob *output, zob_section *group) {
  // A group without a usable key is left uncarried, and its members are copied as plain sections.
  zob_symbol *key = section_group_key_symbol(group, input);
  if (key == nullptr || key->section == nullptr) return;
  zob_section *first = zob_elf_next_in_group(input, group);
  zob_section *leader = nullptr;
  std::vector<zob_section *> members;
  // A ring that passes more sections than the file has never closes.
  uint64_t steps_left = input->section_count;
  for (zob_section *m = first; m != nullptr && steps_left-- != 0;) {
    // Dropped members are passed over, but the walk goes on through them to the rest of the ring.
    if (m->output_section != nullptr) members.push_back(m);
    if (m == key->section) leader = m;
    m = zob_elf_next_in_group(input, m);
    if (m == first) break;
  }
  // Without a copied section that defines the key there is nothing the others could be tied to.
  if (leader == nullptr || leader->output_section == nullptr || !give_section_symbol(leader))
    return;
  // The null partner marks the section that stands for itself; the members below name it as
  // theirs. A member that cannot get a section symbol stays an ordinary section.
  zob_coff_set_comdat(output, leader->output_section, nullptr);
  for (zob_section *m : members)
    if (m != leader && give_section_symbol(m))
      zob_coff_set_comdat(output, m->output_section, leader->output_section);
}

// Each COFF COMDAT section with its associated ones becomes an ELF COMDAT
// group named by the section's COMDAT symbol.
bool carry_comdat_to_elf(zob *input, zob *output) {
  // Indexed by section index, like the two vectors after it. A dropped section keeps its empty
  // shape and so is passed over below.
  std::vector<zob_coff_comdat> shapes(input->section_count);
  std::vector<zob_section *> sections(input->section_count);
  for (zob_section *s = input->sections; s != nullptr; s = s->next)
    if (s->index >= 0 && static_cast<uint32_t>(s->index) < input->section_count) {
      sections[s->index] = s;
      if (s->output_section != nullptr) zob_coff_section_comdat(input, s, &shapes[s->index]);
    }
  std::vector<std::vector<zob_section *>> members(input->section_count);
  for (size_t i = 0; i < sections.size(); i++) {
    if (sections[i] == nullptr || shapes[i].selection == 0) continue;
    // With selection 5 a section belongs to the leader its shape names; with any other value it
    // leads itself.
    const zob_section *leader = shapes[i].selection == 5 ? shapes[i].leader : sections[i];
    if (leader == nullptr || leader->index < 0 || static_cast<uint32_t>(leader->index) >= members.size())
      continue;
    // The leader's own section first.
    std::vector<zob_section *> &ring = members[leader->index];
    // A member may have a lower index than its leader. If section 2 belongs to section 4, ring 4
    // first receives 2, then 4 is inserted ahead of it and the order is 4, 2.
    if (leader == sections[i])
      ring.insert(ring.begin(), sections[i]->output_section);
    else
      ring.push_back(sections[i]->output_section);
  }
  for (size_t i = 0; i < sections.size(); i++) {
    zob_symbol *key = shapes[i].key;
    // A group is made only where the section of this index heads its own ring and has a key symbol
    // to name it; elsewhere the members stay ungrouped.
    if (members[i].empty() || shapes[i].selection == 5 || key == nullptr ||
        members[i].front() != sections[i]->output_section)
      continue;
    // Marked before the symbol filter runs, which could otherwise drop the name the group hangs
    // on.
    key->flags |= SYM_KEEP_FLAG;
    if (zob_elf_add_comdat_group(output, key, members[i].data(),
                                 static_cast<uint32_t>(members[i].size())) == nullptr) {
      tool_library_error_at(shown_output_name(output), output, sections[i]->output_section,
                            "cannot make the section's group");
      return false;
    }
  }
  return true;
}

bool carry_groups(zob *input, zob *output) {
  // Cleared even when nothing is carried, because with_added_symbols reads it for each object and
  // must not see the last one's symbols.
  comdat_symbols = {};
  // Groups are named by symbols, which neither of these keeps.
  if (copy_run.extract_symbol || copy_run.level == STRIP_LEVEL_ALL) return true;
  // give_section_symbol looks symbols up in this index, so it has to be filled before the first
  // group is carried.
  if (groups_become_comdat(input, output)) index_section_symbols(input);
  if (groups_become_comdat(input, output))
    for (zob_section *s = input->sections; s != nullptr; s = s->next)
      if ((s->flags & (SEC_GROUP | SEC_LINK_ONCE)) == (SEC_GROUP | SEC_LINK_ONCE) &&
          !section_is_dropped(s))
        carry_group_to_coff(input, output, s);
  if (flavours_are(input, output, zob_flavour_coff, zob_flavour_elf))
    return carry_comdat_to_elf(input, output);
  return true;
}

// Shared by the relocation and contents passes. Once the status is nonzero both skip every section
// that is left, so one failure does not lead to a string of others.
bool section_needs_no_copy(zob_section *section) {
  return copy_run.status != 0 || copy_run.extract_symbol || section_is_dropped(section) ||
         (section->flags & SEC_GROUP) != 0 || section->output_section == nullptr ||
         section->size == 0;
}

// The output symbols, sorted, when the filter made a table of its own.
struct copied_symbols {
  // Null means that no check is needed, which is different from an empty table with a count of 0.
  zob_symbol **sorted = nullptr;
  size_t count = 0;
};
copied_symbols copied;

// Only the object formats write relocations against symbols.
void sort_copied_symbols(zob *output, int64_t count) {
  copied = {};
  zob_flavour flavour = output->target->flavour;
  // With the input's own table in use no symbol was dropped, so there is nothing to look up later.
  if (copy_run.output_symbols == copy_run.input_symbols ||
      (flavour != zob_flavour_coff && flavour != zob_flavour_elf))
    return;
  size_t n = static_cast<size_t>(count);
  // The extra slot keeps the request above zero when the filter kept nothing; the table then
  // exists and each lookup in it fails, as it should.
  copied.sorted = static_cast<zob_symbol **>(output_array(output, n + 1, sizeof(zob_symbol *)));
  std::copy(copy_run.output_symbols, copy_run.output_symbols + n, copied.sorted);
  // std::less orders pointers to unrelated objects, which the plain operator does not promise. The
  // search in relocated_symbols_copied must use the same order.
  std::sort(copied.sorted, copied.sorted + n, std::less<zob_symbol *>());
  copied.count = n;
}

// A relocation kept against a symbol the filter dropped (one of a removed
// section) would be written against whatever symbol has its old index.
bool relocated_symbols_copied(zob *input, zob_section *section, zob_reloc_entry **relocs,
                              int64_t count) {
  if (copied.sorted == nullptr) return true;
  for (int64_t i = 0; i < count; i++) {
    zob_symbol **slot = relocs[i]->sym_ptr_ptr;
    // A relocation without a symbol, or against one in a shared special section, cannot point at a
    // removed section's symbol.
    if (slot == nullptr || *slot == nullptr || is_special_section((*slot)->section)) continue;
    if (std::binary_search(copied.sorted, copied.sorted + copied.count, *slot,
                           std::less<zob_symbol *>()))
      continue;
    // The first missing symbol is enough: it is reported once and the section is given up.
    tool_nonfatal("%s[%s]: relocation against `%s', which is not copied", input_name(input),
                  section->name, (*slot)->name);
    return false;
  }
  return true;
}

// Ends either with a relocation array handed to the output section, with the relocations dropped,
// or with the status set. The pass covers all sections before contents are copied, so a failure
// here also stops the contents.
void transfer_section_relocations(zob *input, zob_section *section, void *output_arg) {
  auto *output = static_cast<zob *>(output_arg);
  if (section_needs_no_copy(section)) return;
  zob_section *out = section->output_section;
  // Count and flag go together, so that the output section does not announce relocations it lacks.
  auto drop_relocs = [&] {
    zob_section_set_output_relocs(output, out, nullptr, 0);
    out->flags &= ~SEC_RELOC;
  };
  if (output->format == zob_format_core || copy_run.level == STRIP_LEVEL_EXTRACT_DWO) {
    drop_relocs();
    return;
  }
  int64_t size = zob_reloc_table_size(input, section);
  // This answer means that the format has no relocations to ask about, which counts as none; other
  // negative answers are errors.
  if (size == -1 && zob_get_error() == zob_err_invalid_op) size = 0;
  if (size < 0) {
    copy_run.status = 1;
    tool_library_error_at(nullptr, input, section, nullptr);
    return;
  }
  if (size == 0) {
    drop_relocs();
    return;
  }
  // The array goes to the output section, so it lives as long as the output.
  auto **relocs = static_cast<zob_reloc_entry **>(zob_alloc(output, static_cast<uint64_t>(size)));
  if (relocs == nullptr) alloc_failed(static_cast<size_t>(size));
  // The unfiltered table is passed, since relocations are numbered by the input's symbols. Their
  // symbol pointers may lead into it, so it has to stay until the output is finished.
  int64_t count = zob_read_relocs(input, section, relocs, copy_run.input_symbols);
  if (count < 0) {
    copy_run.status = 1;
    tool_library_error_at(nullptr, input, section, "relocation count is negative");
    return;
  }
  // Stripping everything keeps just the relocations against symbols on the keep list. The array is
  // compacted in place: if the second and fourth of four are kept, they move to slots 0 and 1 and
  // the null goes to slot 2.
  if (copy_run.level == STRIP_LEVEL_ALL) {
    int64_t kept = 0;
    for (int64_t i = 0; i < count; i++) {
      zob_symbol **slot = relocs[i]->sym_ptr_ptr;
      if (slot != nullptr && *slot != nullptr &&
          name_in_symbol_list((*slot)->name, copy_run.keep_list))
        relocs[kept++] = relocs[i];
    }
    relocs[kept] = nullptr;
    count = kept;
  }
  // Reached when the input had none or when the selection above left none.
  if (count == 0) {
    drop_relocs();
    return;
  }
  if (!zob_relocs_fit_coff(input, output, relocs, count)) {
    copy_run.status = 1;
    tool_library_error_at(nullptr, input, section, nullptr);
    return;
  }
  if (!relocated_symbols_copied(input, section, relocs, count)) {
    copy_run.status = 1;
    return;
  }
  zob_section_set_output_relocs(output, out, relocs, static_cast<uint32_t>(count));
}

// The whole contents, exactly `section->size` bytes (zero-filled past what
// the file holds); null after a reported failure.
uint8_t *section_payload(zob *input, zob_section *section) {
  uint8_t *stored = nullptr;
  if (!zob_get_full_section_contents(input, section, &stored)) return nullptr;
  // A nonzero raw size says how much the library delivered. With 12 raw bytes and a size of 16,
  // the 12 are copied into a new block and 4 zero bytes follow.
  uint64_t delivered = section->raw_size != 0 ? section->raw_size : section->size;
  // The caller frees the result in either case, be it this block or the zero-filled copy.
  if (delivered >= section->size && stored != nullptr) return stored;
  auto *whole = static_cast<uint8_t *>(calloc_or_exit(1, static_cast<size_t>(section->size)));
  if (stored != nullptr) memcpy(whole, stored, static_cast<size_t>(delivered));
  free(stored);
  return whole;
}

// Reverses in place within groups: with groups of 2, bytes 01 02 03 04 become 02 01 04 03. A
// length that is no multiple of the group ends the program, as the last group would reach past the
// buffer.
void reverse_byte_groups(zob_section *section, uint8_t *bytes, uint64_t size) {
  uint64_t n = static_cast<uint64_t>(copy_run.reverse_bytes);
  if (size % n != 0)
    tool_fatal("cannot reverse bytes: length of section %s must be evenly divisible by %d",
               section->name, copy_run.reverse_bytes);
  for (uint64_t at = 0; at < size; at += n) std::reverse(bytes + at, bytes + at + n);
}

// Every interleave-th group of width bytes from the copy byte on, gathered
// into a zero-filled buffer of the size the output section was given.
uint8_t *interleaved_bytes(const uint8_t *bytes, uint64_t size, uint64_t *out_size) {
  uint64_t step = static_cast<uint64_t>(copy_run.interleave);
  uint64_t width = static_cast<uint64_t>(copy_run.interleave_width);
  uint64_t first = static_cast<uint64_t>(copy_run.copy_byte);
  // Counts the groups starting at or after the copy byte. For 10 bytes, interleave 4, width 1 and
  // copy byte 1, (10 + 3 - 1) / 4 gives 3, and the bytes taken are 1, 5 and 9.
  uint64_t result = (size + step - 1 - first) / step * width;
  // The subtraction above wraps when the copy byte lies beyond the rounded size; the huge result
  // is replaced before anything is allocated.
  if (size + step - 1 < first) result = 0;
  // One byte extra avoids a request for zero bytes, whose answer may be null.
  auto *gathered = static_cast<uint8_t *>(calloc_or_exit(1, static_cast<size_t>(result) + 1));
  uint64_t put = 0;
  // A group cut off by the end of the section is left zero-filled: with width 2 in 10 bytes from
  // byte 1, the third group has only byte 9, so 5 bytes are gathered and the sixth stays 0.
  for (uint64_t at = first; at < size && put < result; at += step)
    for (uint64_t k = 0; k < width && at + k < size && put < result; k++)
      gathered[put++] = bytes[at + k];
  *out_size = result;
  return gathered;
}

void copy_section_payload(zob *input, zob_section *section, void *output_arg) {
  auto *output = static_cast<zob *>(output_arg);
  if (section_needs_no_copy(section)) return;
  zob_section *out = section->output_section;
  // Both sides must have contents: a rename, a rule or the keep-debug level may have taken them
  // from the output section.
  if ((section->flags & SEC_CONTENTS) != 0 && (out->flags & SEC_CONTENTS) != 0) {
    uint8_t *bytes = section_payload(input, section);
    if (bytes == nullptr) {
      copy_run.status = 1;
      tool_library_error_at(nullptr, input, section, nullptr);
      return;
    }
    uint64_t size = section->size;
    // Has to see the bytes in the input's layout, before reversing and interleaving move them.
    zob_fold_foreign_reloc_fields(input, output, out, bytes, size);
    // Reversal works on the full section, so the byte selection below picks from the reversed
    // order.
    if (copy_run.reverse_bytes != 0) reverse_byte_groups(section, bytes, size);
    if (copy_run.copy_byte >= 0) {
      uint8_t *gathered = interleaved_bytes(bytes, size, &size);
      free(bytes);
      bytes = gathered;
      // The gathered bytes are one share of the original image, so the load address shrinks by the
      // interleave: 0x1000 with interleave 4 becomes 0x400.
      out->lma /= static_cast<uint64_t>(copy_run.interleave);
    }
    // The output section's size was fixed earlier; writing is held within it.
    if (size > out->size) size = out->size;
    if (!zob_section_set_contents(output, out, bytes, 0, size)) {
      copy_run.status = 1;
      tool_library_error_at(shown_output_name(output), output, out, nullptr);
    }
    free(bytes);
    return;
  }
  // A section that held no contents but is given them by a flags rule is written out as zeros, for
  // example an uninitialised data section made loadable.
  const section_rule *rule = find_section_rule(section->name, false, RULE_SET_FLAGS);
  if (rule != nullptr && (rule->section_flags & SEC_CONTENTS) != 0) {
    auto *zeros = static_cast<uint8_t *>(calloc_or_exit(1, static_cast<size_t>(section->size)));
    uint64_t size = std::min(section->size, out->size);
    if (!zob_section_set_contents(output, out, zeros, 0, size)) {
      copy_run.status = 1;
      tool_library_error_at(shown_output_name(output), output, out, nullptr);
    }
    free(zeros);
  }
}

// ---------------------------------------------------------------------------
// Added and debug-link sections

bool create_added_sections(zob *output) {
  // Runs after the input's sections were set up, so the name test below also catches a clash with
  // a copied or renamed one. Only the space is made here; copy_object_contents writes the bytes
  // later.
  for (added_section *added = copy_run.added_sections; added != nullptr; added = added->next) {
    const section_rule *flags_rule = find_section_rule(added->name, false, RULE_SET_FLAGS);
    uint32_t flags = flags_rule != nullptr ? flags_rule->section_flags | SEC_CONTENTS
                                           : SEC_CONTENTS | SEC_READONLY | SEC_DATA;
    if (zob_section_by_name(output, added->name) != nullptr) {
      tool_library_error_at(shown_output_name(output), output, nullptr, "can't add section '%s'",
                            added->name);
      return false;
    }
    added->output_section =
        zob_section_create_with_flags(output, added->name, flags | SEC_MADE_BY_LINKER);
    if (added->output_section == nullptr) {
      tool_library_error_at(shown_output_name(output), output, nullptr, "can't create section `%s'",
                            added->name);
      return false;
    }
    zob_section *out = added->output_section;
    if (!zob_section_set_size(output, out, added->size)) {
      tool_library_error_at(shown_output_name(output), output, out, nullptr);
      return false;
    }
    // An added section has no earlier address to change, so a setting and an adjusting rule both
    // give the value itself.
    if (const section_rule *rule =
            find_section_rule(added->name, false, RULE_SET_VMA | RULE_ADJUST_VMA)) {
      out->vma = out->lma = static_cast<uint64_t>(rule->vma_value);
      mark_vma_user_set(out);
    }
    // Without a rule of its own the load address stays equal to the virtual one just set.
    if (const section_rule *rule =
            find_section_rule(added->name, false, RULE_SET_LMA | RULE_ADJUST_LMA))
      out->lma = static_cast<uint64_t>(rule->lma_value);
  }
  return true;
}

// Above every section that has an address, on a page boundary.
uint64_t debug_link_address(zob *output) {
  zob_section *highest = nullptr;
  // Address 0 counts as having no address. The section that starts highest is chosen.
  for (zob_section *s = output->sections; s != nullptr; s = s->next)
    if (s->vma != 0 && (highest == nullptr || s->vma > highest->vma)) highest = s;
  // No section has an address, so the first page above zero is used.
  if (highest == nullptr) return 0x1000;
  uint64_t end = highest->vma + highest->size;
  // If the end wraps, or rounding it up would, the highest possible address is returned instead of
  // a small wrapped one.
  if (end < highest->vma || end > ~uint64_t{0} - 0xfff) return ~uint64_t{0};
  // Rounds up to 4096 bytes: a section at 0x401000 of size 0x234 ends at 0x401234 and gives
  // 0x402000. An end already on a boundary is kept.
  return (end + 0xfff) & ~uint64_t{0xfff};
}

bool add_debug_link(zob *output, zob_section **link) {
  if (copy_run.debug_link_file == nullptr) return true;
  // An existing section is left as it is and counts as success; the link pointer stays null, so
  // nothing is filled in later.
  if (zob_section_by_name(output, ".wox_debuglink") != nullptr) {
    tool_nonfatal("%s: debuglink section already exists", output->filename);
    copy_run.debug_link_file = nullptr;
    return true;
  }
  *link = zob_add_debug_link_section(output, copy_run.debug_link_file);
  if (*link == nullptr) {
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "cannot create debug link section `%s'", copy_run.debug_link_file);
    return false;
  }
  // Only COFF output gets an address for the link section; for the others the fields are left
  // alone.
  if (output->target->flavour == zob_flavour_coff) {
    uint64_t address = debug_link_address(output);
    (*link)->vma = (*link)->lma = address;
    mark_vma_user_set(*link);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Gap filling and padding

struct gap_plan {
  // Runs parallel to gaps: gaps[i] is the number of bytes appended to sections[i], 0 for none.
  // Both arrays lie in the output's arena and need no free.
  zob_section **sections = nullptr;
  uint64_t *gaps = nullptr;
  size_t count = 0;
  // Still 0 when nothing grew, which lets write_gaps return at once; otherwise it bounds the fill
  // buffer.
  uint64_t largest = 0;
};

bool loads_contents(const zob_section *s) {
  return (s->flags & (SEC_LOAD | SEC_CONTENTS)) == (SEC_LOAD | SEC_CONTENTS);
}

// Sections that load nothing sort first, so that after the first loaded one each neighbour is
// loaded too. At equal addresses the smaller goes first: an empty section at 0x1000 placed after
// one of 0x10 bytes there would measure its gap from 0x1000 and cover those bytes.
bool order_sections_by_load_address(const zob_section *a, const zob_section *b) {
  if (loads_contents(a) != loads_contents(b)) return !loads_contents(a);
  if (a->lma != b->lma) return a->lma < b->lma;
  return a->size < b->size;
}

// Only enlarges sections and notes by how much; write_gaps puts the bytes in later. It has to run
// after all sections exist and before contents are written.
void plan_gaps(zob *output, gap_plan *plan) {
  size_t count = 0;
  for (zob_section *s = output->sections; s != nullptr; s = s->next) count++;
  plan->sections = static_cast<zob_section **>(output_array(output, count, sizeof(zob_section *)));
  plan->gaps = static_cast<uint64_t *>(output_array(output, count, sizeof(uint64_t)));
  plan->count = count;
  size_t at = 0;
  for (zob_section *s = output->sections; s != nullptr; s = s->next) plan->sections[at++] = s;
  std::sort(plan->sections, plan->sections + count, order_sections_by_load_address);
  if (copy_run.gap_fill_set && count > 1) {
    for (size_t i = 0; i + 1 < count; i++) {
      zob_section *s = plan->sections[i];
      if (!loads_contents(s)) continue;
      uint64_t end = s->lma + s->size;
      uint64_t next = plan->sections[i + 1]->lma;
      // Sections that touch or overlap leave nothing to fill.
      if (end >= next) continue;
      uint64_t gap = next - end;
      // The section before the gap takes it over: 0x10 bytes at 0x1000 with the next section at
      // 0x1020 grow by 0x10 to 0x20.
      if (!zob_section_set_size(output, s, s->size + gap)) {
        tool_library_error_at(shown_output_name(output), output, s, "Can't fill gap after section");
        copy_run.status = 1;
        break;
      }
      plan->gaps[i] = gap;
      plan->largest = std::max(plan->largest, gap);
    }
  }
  if (copy_run.pad_to_set && count > 0) {
    // The order puts the highest loaded section last, or the highest other one if none loads. The
    // loop above stops short of it, so its gap entry is still unused.
    zob_section *last = plan->sections[count - 1];
    uint64_t end = last->lma + last->size;
    if (end < copy_run.pad_to) {
      // The size is measured from the section's start: with a pad address of 0x2000, 0x800 bytes
      // at 0x1000 grow to 0x1000, of which 0x800 are padding.
      uint64_t grown = copy_run.pad_to - last->lma;
      uint64_t gap = grown - last->size;
      if (!zob_section_set_size(output, last, grown)) {
        tool_library_error_at(shown_output_name(output), output, last, "can't add padding");
        copy_run.status = 1;
      } else {
        plan->gaps[count - 1] = gap;
        plan->largest = std::max(plan->largest, gap);
      }
    }
  }
}

bool write_gaps(zob *output, const gap_plan &plan) {
  if (plan.largest == 0) return true;
  size_t fill_size = static_cast<size_t>(std::min(plan.largest, GAP_CHUNK));
  auto *fill = static_cast<uint8_t *>(output_array(output, fill_size, 1));
  memset(fill, copy_run.gap_fill, fill_size);
  for (size_t i = 0; i < plan.count; i++) {
    uint64_t left = plan.gaps[i];
    if (left == 0) continue;
    zob_section *s = plan.sections[i];
    // The size already includes the gap, so the fill begins that far before the end, just after
    // the section's own contents.
    uint64_t at = s->size - left;
    while (left > 0) {
      // A gap of 20000 bytes is written as 8192, 8192 and 3616.
      uint64_t piece = std::min(left, static_cast<uint64_t>(fill_size));
      if (!zob_section_set_contents(output, s, fill, static_cast<int64_t>(at), piece)) {
        tool_library_error_at(shown_output_name(output), output, s, nullptr);
        return false;
      }
      at += piece;
      left -= piece;
    }
  }
  return true;
}

// True when an option may drop, rename or alter a symbol. Otherwise the input's table goes to the
// output as it stands, so a new option that touches symbols has to be listed here to take effect.
bool symbol_filter_needed() {
  strip_level level = copy_run.level;
  return (level != STRIP_LEVEL_UNSET && level != STRIP_LEVEL_NONE) ||
         copy_run.discard != DISCARD_UNSET || copy_run.localize_hidden ||
         !symbol_list_empty(copy_run.strip_list) || !symbol_list_empty(copy_run.keep_list) ||
         !symbol_list_empty(copy_run.localize_list) ||
         !symbol_list_empty(copy_run.globalize_list) ||
         !symbol_list_empty(copy_run.keep_global_list) ||
         !symbol_list_empty(copy_run.weaken_list) || copy_run.symbol_prefix != nullptr ||
         copy_run.sections_removed || copy_run.sections_copied || copy_run.convert_debugging ||
         copy_run.change_leading_char || copy_run.remove_leading_char ||
         copy_run.redefinitions != nullptr || copy_run.weaken_all;
}

// Tries the code as one of the target's alternatives, then as a plain ELF machine number, and
// otherwise leaves the output as it is. Failure costs only messages, not the copy.
void set_alternative_machine(zob *output) {
  uint64_t code = copy_run.alt_machine_code;
  if (code == 0) return;
  // The range test comes first because the code is passed on as an int, and a larger value would
  // not survive the conversion.
  if (code <= 0x7fffffff && zob_use_alt_machine_code(output, static_cast<int>(code))) return;
  tool_nonfatal("this target does not support %lu alternative machine codes",
                static_cast<unsigned long>(code));
  if (zob_elf_set_machine_number(output, static_cast<uint16_t>(code & 0xffff))) {
    tool_nonfatal("treating that number as an absolute e_machine value instead");
  } else {
    tool_nonfatal("ignoring the alternative value");
  }
}

}  // namespace

void release_copy_symbols() {
  // Both pointers may name one array; comparing them first keeps it from being freed twice. The
  // pointers are then cleared, so a repeated call does nothing.
  if (copy_run.output_symbols != copy_run.input_symbols) free(copy_run.output_symbols);
  free(copy_run.input_symbols);
  copy_run.input_symbols = nullptr;
  copy_run.output_symbols = nullptr;
  copy_run.input_symbol_count = 0;
}

bool copy_object_contents(zob *input, zob *output, const zob_arch_info *arch) {
  zob_byte_order in_order = input->target->data_byte_order;
  zob_byte_order out_order = output->target->data_byte_order;
  // Contents are copied as bytes without swapping, so differing orders end the program. A target
  // of unknown order, such as one for raw data, goes with either.
  if (in_order != out_order && in_order != zob_endian_unknown && out_order != zob_endian_unknown)
    tool_fatal("Unable to change endianness of input file(s)");

  if (!zob_set_format(output, input->format)) {
    tool_library_error_at(shown_output_name(output), output, nullptr, nullptr);
    return false;
  }
  if (copy_run.verbose)
    printf("copy from `%s' [%s] to `%s' [%s]\n", input_name(input), input->target->target_name,
           output->filename, output->target->target_name);

  uint64_t start = 0;
  // The change is added to a start address given by option as well as to the input's own. An
  // extract keeps 0.
  if (!copy_run.extract_symbol)
    start = (copy_run.start_address_set ? copy_run.start_address : input_start(input, output)) +
            static_cast<uint64_t>(copy_run.start_change);
  if (input->format != zob_format_core) {
    // Clearing comes after setting, so a flag named in both lists ends up clear; the mask then
    // removes what the output's target cannot express.
    uint32_t flags = (input->flags | copy_run.file_flags_to_set) & ~copy_run.file_flags_to_clear &
                     output->target->object_flag_mask;
    if (copy_run.level == STRIP_LEVEL_ALL) flags &= ~HAS_RELOC;
    if (!zob_set_start_address(output, start) || !zob_set_file_flags(output, flags)) {
      tool_library_error_at(nullptr, input, nullptr, nullptr);
      return false;
    }
  }
  if (!set_architecture(input, output, arch)) return false;
  if (!zob_set_format(output, input->format)) {
    tool_library_error_at(nullptr, input, nullptr, nullptr);
    return false;
  }
  if (is_pe_image_target(output->target)) set_pe_image_values(input, output);

  // The symbols are needed by the steps that follow: weak externals are redefined in them, and
  // groups are named by them.
  if (!read_symbols(input)) return false;
  define_weak_externals(input, output);
  // Has to come before the sections are set up, since their sizes are taken from the input there.
  if (!inflate_compressed_sections(input, output)) return false;
  zob_map_over_sections(input, setup_output_section, output);
  // Works on the output_section links made by the pass just above.
  if (!carry_groups(input, output)) return false;

  // Recorded without stopping, so later problems are still reported; the status keeps the contents
  // from being copied.
  if (!copy_run.extract_symbol && !output->target->copy_private_header_data(input, output)) {
    copy_run.status = 1;
    tool_library_error_at(nullptr, input, nullptr, "error in private header data");
  }
  if (!create_added_sections(output)) return false;
  zob_section *link = nullptr;
  if (!add_debug_link(output, &link)) return false;

  // Stays empty unless filling or padding is asked for, and write_gaps then has nothing to do.
  gap_plan gaps;
  if (output->sections != nullptr && (copy_run.gap_fill_set || copy_run.pad_to_set))
    plan_gaps(output, &gaps);
  // Read before the filter runs, from the full input table, as the filter may drop the debugging
  // symbols it is built from.
  debug_info_handle *model = copy_run.convert_debugging ? read_debugging_model(input) : nullptr;

  if (symbol_filter_needed()) {
    // Marks the symbols that relocations need before filter_symbols decides. When everything is
    // stripped, relocations do not protect their symbols, so the marking is left out.
    if (copy_run.level != STRIP_LEVEL_ALL)
      zob_map_over_sections(input, keep_symbols_named_by_relocations, copy_run.input_symbols);
    // One slot beyond the count, which also keeps the allocation above zero bytes when there are
    // no symbols.
    size_t slots = static_cast<size_t>(copy_run.input_symbol_count) + 1;
    // From here the output's table is separate from the input's, which release_copy_symbols and
    // sort_copied_symbols recognise by comparing the pointers.
    copy_run.output_symbols =
        static_cast<zob_symbol **>(malloc_or_exit(slots * sizeof(zob_symbol *)));
    int64_t kept = filter_symbols(input, output, copy_run.input_symbols,
                                  copy_run.input_symbol_count, copy_run.output_symbols);
    sort_copied_symbols(output, kept);
    uint32_t count = static_cast<uint32_t>(kept);
    zob_symbol **symbols = with_added_symbols(output, copy_run.output_symbols, &count);
    zob_set_symbol_table(output, symbols, count);
  } else {
    uint32_t count = static_cast<uint32_t>(copy_run.input_symbol_count);
    zob_symbol **symbols = with_added_symbols(output, copy_run.output_symbols, &count);
    zob_set_symbol_table(output, symbols, count);
    // Drops a table left from an earlier object, whose memory went with that object's output.
    copied = {};
  }
  // The stabs or IEEE writer creates its data only now, after the model was read and the symbol
  // table was set.
  if (model != nullptr && !write_debugging_model(input, output, model)) return false;

  zob_map_over_sections(input, transfer_section_relocations, output);
  zob_map_over_sections(input, copy_section_payload, output);

  for (added_section *added = copy_run.added_sections; added != nullptr; added = added->next) {
    // An empty added section exists in the output but has no bytes to write.
    if (added->output_section == nullptr || added->size == 0) continue;
    if (!zob_section_set_contents(output, added->output_section, added->contents, 0, added->size)) {
      tool_library_error_at(shown_output_name(output), output, added->output_section, nullptr);
      return false;
    }
  }
  if (link != nullptr && !zob_fill_debug_link_section(output, link, copy_run.debug_link_file)) {
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "cannot fill debug link section `%s'", copy_run.debug_link_file);
    return false;
  }
  // Follows the contents: each gap lies behind its section's own bytes, in the part plan_gaps
  // added.
  if (!write_gaps(output, gaps)) return false;
  // An extract carries only symbols, so the file's private data and the machine code are left out.
  if (copy_run.extract_symbol) return true;

  if (!output->target->copy_private_file_data(input, output)) {
    tool_library_error_at(shown_output_name(output), output, nullptr,
                          "error copying private ZOB data");
    return false;
  }
  // Comes after the input's private data was copied, so the requested machine code is applied
  // last.
  set_alternative_machine(output);
  return true;
}
