// What a shared library brings to a link before its symbols: its name,
// the libraries and run paths its `.dynamic` names, and its DT_NEEDED entry.
#include <cstdlib>
#include <cstring>

#include "zob/core/zob_internal.h"
#include "zob/elf/link/elf_add_state.h"
#include "zob/elf/link/elf_dynamic_sections.h"
#include "zob/elf/link/elf_dynamic_walk.h"

namespace {

constexpr uint64_t DT_NEEDED_TAG = 1, DT_SONAME_TAG = 14, DT_RPATH_TAG = 15,
                   DT_RUNPATH_TAG = 29, DT_AUDIT_TAG = 0x6ffffefc;
constexpr uint32_t info_symbols_only = 4;

// `tail` holds the address of the null pointer that ends the list, at first the object's own
// `head`. A copied path_list would still point into the original, so lists are passed by pointer.
struct path_list {
  zob_elf_needed_entry *head = nullptr;
  zob_elf_needed_entry **tail = &head;
};

// The text is copied, so the node does not depend on the string table it came from. The list is
// changed after both allocations have succeeded, so a failure leaves it as it was.
bool append(zob *input, path_list *list, const char *text) {
  size_t length = std::strlen(text);
  auto *copy = static_cast<char *>(zob_alloc(input, length + 1));
  auto *node = static_cast<zob_elf_needed_entry *>(zob_alloc(input, sizeof(zob_elf_needed_entry)));
  if (copy == nullptr || node == nullptr) return false;
  std::memcpy(copy, text, length + 1);
  node->next = nullptr;
  node->by = input;
  node->name = copy;
  *list->tail = node;
  list->tail = &node->next;
  return true;
}

// Walks to the end so that entries from earlier libraries keep their place in front. A null list
// changes nothing.
void append_list(zob_elf_needed_entry **to, zob_elf_needed_entry *list) {
  while (*to != nullptr) to = &(*to)->next;
  *to = list;
}

struct dynamic_names {
  const char *soname = nullptr;
  const char *audit = nullptr;
  path_list needed, runpath, rpath;
};

// The walk stops at DT_NULL; a section that ends before one is malformed.
bool walk_dynamic(zob *input, zob_section *dynamic, const uint8_t *bytes, dynamic_names *names) {
  uint32_t index = _zob_elf_header_index_of(input, dynamic);
  if (index == ELF_SHN_BAD) {
    zob_set_error(zob_err_bad_value);
    return false;
  }
  // The section header's sh_link names the string table that the offsets in `.dynamic` refer to.
  uint32_t strings = zob_elf_info(input)->section_headers[index]->sh_link;
  // Returning false stops the walk and makes walk_dynamic fail.
  auto visit = [&](const zob_elf_dynamic_entry &entry) {
    bool named = entry.d_tag == DT_SONAME_TAG || entry.d_tag == DT_NEEDED_TAG ||
                 entry.d_tag == DT_RPATH_TAG || entry.d_tag == DT_RUNPATH_TAG ||
                 entry.d_tag == DT_AUDIT_TAG;
    if (!named) return true;
    const char *text = zob_elf_dynamic_string(input, strings, entry.d_val);
    if (text == nullptr) return false;
    // A repeated soname or audit entry replaces the earlier one. Run paths are dropped once a
    // DT_RUNPATH has been seen; ones met before it are collected but passed over in record_lists.
    if (entry.d_tag == DT_SONAME_TAG) names->soname = text;
    else if (entry.d_tag == DT_AUDIT_TAG) names->audit = text;
    else if (entry.d_tag == DT_NEEDED_TAG) return append(input, &names->needed, text);
    else if (entry.d_tag == DT_RUNPATH_TAG) return append(input, &names->runpath, text);
    else if (names->runpath.head == nullptr) return append(input, &names->rpath, text);
    return true;
  };
  switch (zob_elf_walk_dynamic(input, bytes, dynamic->size, visit)) {
    case zob_elf_dynamic_walk_end::at_null:
      return true;
    case zob_elf_dynamic_walk_end::at_end:
      zob_set_error(zob_err_wrong_format);
      return false;
    default:
      return false;
  }
}

bool read_dynamic(zob_elf_add_state *st, dynamic_names *names) {
  zob_section *dynamic = zob_section_by_name(st->input, ".dynamic");
  // A library without this section is accepted with empty names; its name then comes from one of
  // the fallbacks below.
  if (dynamic == nullptr) return true;
  uint8_t *bytes = nullptr;
  if (!zob_section_load_contents(st->input, dynamic, &bytes)) return false;
  bool ok = walk_dynamic(st->input, dynamic, bytes, names);
  // The names collected are looked up in the string table and do not point into this buffer, so it
  // can go now.
  std::free(bytes);
  return ok;
}

// A library met again adds nothing, not even its lists.
void record_lists(zob_elf_add_state *st, const dynamic_names &names) {
  append_list(&st->table->needed, names.needed.head);
  // DT_RUNPATH takes precedence over DT_RPATH wherever the two stand: "/a" as DT_RPATH followed by
  // "/b" as DT_RUNPATH records "/b" alone.
  append_list(&st->table->runpath,
              names.runpath.head != nullptr ? names.runpath.head : names.rpath.head);
}

bool nonempty(const char *text) { return text != nullptr && text[0] != '\0'; }

// Whether the holder's `.dynamic` already names string `index`.
bool needed_tag_present(zob_elf_link_table *table, uint64_t index) {
  zob *holder = table->dynamic_holder;
  zob_section *dynamic = zob_linker_section_by_name(holder, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return false;
  bool found = false;
  zob_elf_walk_dynamic(holder, dynamic->contents, dynamic->size,
                       [&](const zob_elf_dynamic_entry &entry) {
                         found = entry.d_tag == DT_NEEDED_TAG && entry.d_val == index;
                         // Stops at the first match; otherwise a later entry would overwrite
                         // `found`.
                         return !found;
                       });
  return found;
}

}  // namespace

// Returns -1 on failure, 1 when the output already names the library, and 0 otherwise, whether or
// not an entry was added. With `really_add` false it is a query, though it may still set the
// holder and create the string pool.
int _zob_elf_add_needed_entry(zob *input, zob_link_job *job, const char *name, bool really_add) {
  zob_elf_link_table *table = zob_elf_job_table(job);
  if (table == nullptr || name == nullptr) {
    zob_set_error(zob_err_invalid_op);
    return -1;
  }
  if (table->dynamic_holder == nullptr) table->dynamic_holder = input;
  if (table->dynstr_pool == nullptr) {
    table->dynstr_pool = _zob_elf_strpool_create();
    if (table->dynstr_pool == nullptr) return -1;
  }
  uint64_t index = _zob_elf_strpool_intern(table->dynstr_pool, name, false);
  if (index == ZOB_ELF_STRPOOL_FAILED) return -1;
  // A hold count of 1 is the hold just taken, so the string is new and no tag can name it yet. A
  // higher count may come from some other use of the same text, so the tags themselves are
  // searched.
  if (_zob_elf_strpool_hold_count(table->dynstr_pool, index) != 1 &&
      needed_tag_present(table, index)) {
    // Gives back the hold taken by this call; the existing entry keeps its own.
    _zob_elf_strpool_release(table->dynstr_pool, index);
    return 1;
  }
  if (!really_add) {
    _zob_elf_strpool_release(table->dynstr_pool, index);
    return 0;
  }
  if (!_zob_elf_make_dynamic_sections(input, job)) return -1;
  return _zob_elf_append_dynamic_tag(job, DT_NEEDED_TAG, index) ? 0 : -1;
}

// Reads the library's `.dynamic`, settles its name and asks whether it is already in the link. A
// library met again returns early with `*already_linked` set, before its lists are joined to the
// table.
bool _zob_elf_add_shared_library_data(zob_elf_add_state *st, bool *already_linked) {
  *already_linked = false;
  zob *input = st->input;
  zob_section *first = input->sections;
  if (first != nullptr &&
      ((first->state_bits & ZOB_SEC_INFO_KIND_MASK) >> ZOB_SEC_INFO_KIND_SHIFT) == info_symbols_only)
    _zob_internal_abort(__FILE__, __LINE__, "_zob_elf_add_shared_library_data");
  uint32_t library_class = st->info->library_class;
  // If one of these class bits is set, the call below just checks for an existing entry and adds
  // none.
  st->add_needed = (library_class & (ZOB_ELF_LIB_AS_NEEDED | ZOB_ELF_LIB_FROM_NEEDED |
                                     ZOB_ELF_LIB_NO_NEEDED)) == 0;
  dynamic_names names;
  if (!read_dynamic(st, &names)) return false;
  // Has to follow read_dynamic, which finds `.dynamic` through the section list emptied here.
  _zob_section_list_clear(input);
  // The soname in the file comes first, then a name already set on the input, then the file name.
  // An empty string counts as missing.
  const char *name = nonempty(names.soname)         ? names.soname
                     : nonempty(st->info->soname) ? st->info->soname
                                                  : input->filename;
  st->info->soname = name;
  int added = _zob_elf_add_needed_entry(input, st->job, name, st->add_needed);
  if (added < 0) return false;
  if (added == 1) {
    *already_linked = true;
    return true;
  }
  record_lists(st, names);
  st->info->audit = names.audit;
  return true;
}
