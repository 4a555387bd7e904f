// Laying out SHF_LINK_ORDER inputs in the order of their linked sections,
// and sorting the dynamic relocations in place.
#include <cstdlib>
#include <cstring>

#include "zob/elf/link/elf_dyn_reloc_sort.h"

namespace {

// Lays out link-ordered input sections by the address of the sections they are linked to, and
// sorts dynamic relocations across the inputs that hold them. The layout gives each input a new
// output offset. The relocation sort relies on those offsets to find each record's place: it reads
// the records into one array, sorts it twice, and writes them back into the input contents. Both
// refuse input they cannot order consistently, the layout with an error and the sort by returning
// 0.
constexpr uint64_t SHF_LINK_ORDER_FLAG = 0x80;
constexpr uint32_t RELATIVE_CLASS = 1;

uint8_t class_byte(const zob *z) { return zob_elf_backend(z)->class_ops->class_byte; }

// An input carrying SHF_LINK_ORDER with a link inside its own file.
bool is_ordered(const zob *output, const zob_link_order_entry *order) {
  if (order->kind != ZOB_LO_INDIRECT || order->u.indirect.section == nullptr) return false;
  zob_section *s = order->u.indirect.section;
  zob *input = s->owner;
  if (input == nullptr || !zob_elf_is_elf_file(input) || class_byte(input) != class_byte(output))
    return false;
  zob_elf_file_info *info = zob_elf_info(input);
  // The index must be checked before it is used on the header array. A link outside the file's
  // sections makes the input count as unordered.
  uint32_t index = _zob_elf_header_index_of(input, s);
  if (index == ELF_SHN_BAD || index >= info->section_count) return false;
  const zob_elf_section_header *header = info->section_headers[index];
  return (header->sh_flags & SHF_LINK_ORDER_FLAG) != 0 && header->sh_link < info->section_count;
}

// The detailed message needs both sections and their files; the unordered side may be a link order
// with no section at all. The result is always false, so callers can return it directly.
bool report_mixed(zob_section *output_section, zob_section *ordered, zob_section *unordered) {
  if (ordered != nullptr && unordered != nullptr && ordered->owner != nullptr &&
      unordered->owner != nullptr)
    _zob_error_handler("%A has both ordered [`%A' in %B] and unordered [`%A' in %B] sections",
                       output_section, ordered, ordered->owner, unordered, unordered->owner);
  else
    _zob_error_handler("%A has both ordered and unordered sections", output_section);
  zob_set_error(zob_err_bad_value);
  return false;
}

// Rounds up to a multiple of 2^power: offset 10 with power 3 gives (10 + 7) & ~7 = 16. Shifting by
// 64 or more is undefined, so such powers are handled apart.
uint64_t align_up(uint64_t offset, uint32_t power) {
  if (power >= 64) return offset == 0 ? 0 : UINT64_MAX;
  uint64_t mask = (uint64_t{1} << power) - 1;
  return (offset + mask) & ~mask;
}

}  // namespace

bool _zob_elf_order_link_order_sections(zob *output, zob_section *section) {
  uint64_t ordered_count = 0, count = 0;
  bool unordered_seen = false;
  zob_section *ordered = nullptr, *unordered = nullptr;
  for (zob_link_order_entry *o = section->link_order_head; o != nullptr; o = o->next) {
    count++;
    if (is_ordered(output, o)) {
      ordered_count++;
      if (ordered == nullptr) ordered = o->u.indirect.section;
    } else {
      unordered_seen = true;
      if (unordered == nullptr && o->kind == ZOB_LO_INDIRECT) unordered = o->u.indirect.section;
    }
    if (ordered_count != 0 && unordered_seen) return report_mixed(section, ordered, unordered);
  }
  // Past this point every link order is an ordered indirect one, so u.indirect.section can be used
  // without a check.
  if (ordered_count == 0) return true;

  auto **orders =
      static_cast<zob_link_order_entry **>(zob_alloc_heap_array(count, sizeof(zob_link_order_entry *)));
  if (orders == nullptr) return false;
  uint64_t n = 0;
  for (zob_link_order_entry *o = section->link_order_head; o != nullptr; o = o->next) orders[n++] = o;
  std::qsort(orders, count, sizeof *orders, _zob_elf_order_by_linked_address);
  // Offsets are packed again from 0 in sorted order: inputs of 6 and 8 bytes, both with alignment
  // power 2, land at 0 and 8. The list itself keeps its old order; only the offsets change.
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; i++) {
    zob_section *input = orders[i]->u.indirect.section;
    offset = align_up(offset, input->alignment_power);
    input->output_offset = offset;
    orders[i]->offset = offset;
    offset += orders[i]->size;
  }
  std::free(orders);
  return true;
}

namespace {

// RELA when true; false for REL; set only when the input sizes decide.
struct form_choice {
  bool decided = false;
  bool rela = true;
};

// With records of 24 and 16 bytes, an input of 48 bytes fits both and decides nothing, 72 means
// RELA, 32 means REL, and 20 is an error. The choice carries over between calls, so two output
// sections that disagree are caught too.
bool decide_form(zob *output, zob_section *dyn, uint64_t rela_bytes, uint64_t rel_bytes,
                 form_choice *choice) {
  for (zob_link_order_entry *o = dyn->link_order_head; o != nullptr; o = o->next) {
    if (o->kind != ZOB_LO_INDIRECT || o->u.indirect.section == nullptr) continue;
    uint64_t size = o->u.indirect.section->size;
    bool as_rela = size % rela_bytes == 0, as_rel = size % rel_bytes == 0;
    if (as_rela && as_rel) continue;
    if (!as_rela && !as_rel) {
      _zob_error_handler("%B: Unable to sort relocs - they are of an unknown size", output);
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    if (choice->decided && choice->rela != as_rela) {
      _zob_error_handler("%B: Unable to sort relocs - they are in more than one size", output);
      zob_set_error(zob_err_invalid_op);
      return false;
    }
    choice->decided = true;
    choice->rela = as_rela;
  }
  return true;
}

bool nonempty(const zob_section *s) { return s != nullptr && s->size != 0; }

// Visits every record of every indirect input in output-offset order:
// `at` is the record's place in the sort array.  False when an input
// cannot be read as whole records inside the section.
template <class Visit>
bool each_record(zob_section *dyn, uint64_t record_bytes, uint64_t count, Visit visit) {
  for (zob_link_order_entry *o = dyn->link_order_head; o != nullptr; o = o->next) {
    if (o->kind != ZOB_LO_INDIRECT || o->u.indirect.section == nullptr) continue;
    zob_section *input = o->u.indirect.section;
    if (input->size == 0) continue;
    // A record split across the boundary of a place could not be swapped with others, so both size
    // and offset must be whole multiples.
    if (input->contents == nullptr || input->size % record_bytes != 0 ||
        input->output_offset % record_bytes != 0)
      return false;
    // With 24-byte records, output offset 48 and size 72 cover places 2, 3 and 4. Comparing
    // against count - first keeps the range check from overflowing.
    uint64_t first = input->output_offset / record_bytes, records = input->size / record_bytes;
    if (first > count || records > count - first) return false;
    for (uint64_t i = 0; i < records; i++) visit(input->contents + i * record_bytes, first + i);
  }
  return true;
}

}  // namespace

// Returns how many relative relocations stand at the front. *used is set only after a completed
// sort, so 0 with *used set means sorted but none relative.
uint64_t _zob_elf_sort_dynamic_relocs(zob *output, zob_link_job *job, zob_section **used) {
  if (used != nullptr) *used = nullptr;
  const zob_elf_backend_info *backend = zob_elf_backend(output);
  const zob_elf_class_ops *ops = backend->class_ops;
  zob_section *rela_dyn = zob_section_by_name(output, ".rela.dyn");
  zob_section *rel_dyn = zob_section_by_name(output, ".rel.dyn");
  bool use_rela;
  // When both sections hold data, the input sizes decide which one is sorted; the other is left as
  // it is.
  if (nonempty(rela_dyn) && nonempty(rel_dyn)) {
    form_choice choice;
    if (!decide_form(output, rela_dyn, ops->rela_bytes, ops->rel_bytes, &choice) ||
        !decide_form(output, rel_dyn, ops->rela_bytes, ops->rel_bytes, &choice))
      return 0;
    use_rela = choice.rela;
  } else if (nonempty(rela_dyn)) {
    use_rela = true;
  } else if (nonempty(rel_dyn)) {
    use_rela = false;
  } else {
    return 0;
  }
  zob_section *dyn = use_rela ? rela_dyn : rel_dyn;
  uint64_t record_bytes = use_rela ? ops->rela_bytes : ops->rel_bytes;
  auto get = use_rela ? ops->get_rela : ops->get_rel;
  auto put = use_rela ? ops->put_rela : ops->put_rel;

  uint64_t total = 0;
  for (zob_link_order_entry *o = dyn->link_order_head; o != nullptr; o = o->next)
    if (o->kind == ZOB_LO_INDIRECT && o->u.indirect.section != nullptr)
      total += o->u.indirect.section->size;
  // The inputs must account for the whole section. Padding or data from other link orders would
  // leave places in the array with no record.
  if (total != dyn->size) return 0;
  uint64_t count = dyn->size / record_bytes;
  if (count == 0) return 0;

  auto *records = static_cast<zob_elf_dyn_reloc_sort_record *>(
      zob_alloc_heap_zeroed(count * sizeof(zob_elf_dyn_reloc_sort_record)));
  if (records == nullptr) {
    if (job->hooks != nullptr && job->hooks->warning_seen != nullptr)
      job->hooks->warning_seen(job, "Not enough memory to sort relocations", nullptr, output,
                               nullptr, 0);
    return 0;
  }
  // Keeps the symbol part of r_info and masks out the type, which is the low 32 bits in the 64-bit
  // format and the low 8 in the 32-bit one.
  uint64_t mask = ops->address_bits == 64 ? ~uint64_t{0xffffffff} : ~uint64_t{0xff};
  bool read = each_record(dyn, record_bytes, count, [&](const uint8_t *bytes, uint64_t at) {
    zob_elf_dyn_reloc_sort_record &r = records[at];
    get(output, bytes, &r.reloc);
    r.reloc_class = backend->reloc_class_hook != nullptr
                        ? static_cast<uint32_t>(backend->reloc_class_hook(&r.reloc))
                        : 0;
    // word has two uses: it carries the mask during the first sort and the offset of the record's
    // run during the second.
    r.word = mask;
  });
  if (!read) {
    std::free(records);
    return 0;
  }

  std::qsort(records, count, sizeof *records, _zob_elf_dyn_reloc_order_first);
  // Counting from the front works only because the first sort puts the relative class first.
  uint64_t relative = 0;
  while (relative < count && records[relative].reloc_class == RELATIVE_CLASS) relative++;
  const zob_elf_dyn_reloc_sort_record *run = relative < count ? &records[relative] : nullptr;
  // Neighbours with the same symbol form a run and share the offset of its first record. Symbols
  // 5, 5, 7 at offsets 0x10, 0x30, 0x20 get the words 0x10, 0x10, 0x20.
  for (uint64_t i = relative; i < count; i++) {
    if (((records[i].reloc.r_info ^ run->reloc.r_info) & mask) != 0) run = &records[i];
    records[i].word = run->reloc.r_offset;
  }
  // The relative records in front are left out, so the returned count still describes them.
  std::qsort(records + relative, count - relative, sizeof *records,
             _zob_elf_dyn_reloc_order_second);

  // The result needs no check, as the same inputs passed the same tests when they were read.
  each_record(dyn, record_bytes, count, [&](uint8_t *bytes, uint64_t at) {
    put(output, &records[at].reloc, bytes);
  });
  std::free(records);
  if (used != nullptr) *used = dyn;
  return relative;
}
