// Hostile section bytes through the section merger and the stabs editor:
// every offset of every input is mapped and every result written.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/support/fuzz_input.h"
#include "zob/core/target_defaults.h"
#include "zob/core/zob_internal.h"
#include "zob/zob_merge.h"

namespace {

// Turns one fuzz input into two small object files in memory and runs them through section merging
// or stabs editing, chosen by the top bit of the first byte. The bytes after it become section
// contents, split at "|" marks. A run follows the order of a link: sections get their output
// section, are registered or edited, have their offsets mapped, and are written before the files
// are released. Mapped offsets are not compared with expected values.
const zob_target *plain_target() {
  static constexpr zob_target t = [] {
    zob_target v = _zob_default_target(zob_endian_little);
    v.target_name = "fuzz-plain";
    v.set_section_contents = _zob_generic_set_section_contents;
    return v;
  }();
  return &t;
}

zob *new_file(const char *name, bool writable) {
  zob *z = writable ? zob_create(name, nullptr) : _zob_new_descriptor();
  z->filename = name;
  z->target = plain_target();
  z->format = zob_format_object;
  if (writable)
    zob_make_writable(z);
  else
    z->direction = zob_dir_read;
  return z;
}

void delete_file(zob *z) {
  // Only a file with memory behind its stream has this malloced buffer; it is freed and the
  // pointer cleared before the descriptor itself goes.
  if (z->io == &zob_io_memory) {
    auto *mem = static_cast<zob_memory_buffer *>(z->stream);
    free(mem->data);
    free(mem);
    z->stream = nullptr;
  }
  _zob_delete(z);
}

zob_section *held(zob *z, const char *name, std::string_view bytes, uint32_t flags) {
  zob_section *s =
      zob_section_create_dup_with_flags(z, name, flags | SEC_CONTENTS | SEC_HELD_IN_MEMORY);
  auto *copy = static_cast<uint8_t *>(zob_alloc(z, bytes.size() + 1));
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
  s->contents = copy;
  s->size = bytes.size();
  return s;
}

// Splits the input at its first "|" marks, as many pieces as asked.
std::string_view piece(std::string_view *rest) {
  size_t bar = rest->find('|');
  // Without a bar the length is npos, so the piece is all that is left and later pieces come out
  // empty; "ab|cd|e" gives "ab" and leaves "cd|e".
  std::string_view p = rest->substr(0, bar);
  *rest = bar == std::string_view::npos ? std::string_view() : rest->substr(bar + 1);
  return p;
}

void merge_case(uint8_t control, std::string_view rest) {
  static constexpr uint32_t sizes[] = {1, 2, 4, 8};
  // Bits 0 and 1 choose the entry size, bits 2 and 3 the alignment power, and bit 4 string
  // merging: 0x16 gives 4-byte entries, power 1 and strings.
  uint32_t entry_size = sizes[control & 3];
  uint32_t power = (control >> 2) & 3;
  uint32_t flags = SEC_MERGE | ((control & 0x10) != 0 ? SEC_STRINGS : 0);
  zob *out = new_file("out", true);
  zob_section *o = zob_section_create_with_flags(out, ".merged", SEC_CONTENTS);
  o->size = 1 << 20;
  zob *a = new_file("a.o", false), *b = new_file("b.o", false);
  zob_section *sa = held(a, ".m", piece(&rest), flags);
  zob_section *sb = held(b, ".m", rest, flags);
  zob_merge_info *kinds = nullptr;
  zob_merge_section_info *ia = nullptr, *ib = nullptr;
  for (zob_section *s : {sa, sb}) {
    s->entry_size = entry_size;
    s->alignment_power = power;
    s->output_section = o;
  }
  _zob_add_merge_section(a, &kinds, sa, &ia);
  _zob_add_merge_section(b, &kinds, sb, &ib);
  _zob_merge_all_sections(out, nullptr, kinds, nullptr);
  for (auto [s, info] : {std::pair{sa, ia}, std::pair{sb, ib}}) {
    // The range takes in the end offset and one beyond it. The section pointer is set afresh each
    // time because the mapping call receives its address.
    for (uint64_t offset = 0; offset <= s->raw_size + 1; offset++) {
      zob_section *place = s;
      _zob_merged_section_offset(out, &place, info, offset);
    }
    _zob_merge_write_section(out, s, info);
  }
  _zob_merge_release(kinds);
  delete_file(a);
  delete_file(b);
  delete_file(out);
}

// Picks the second of every three 12-byte entries: offsets 12 to 23, then 48 to 59.
bool odd_offset(uint64_t offset, void *) { return (offset / 12) % 3 == 1; }

void stabs_case(std::string_view rest) {
  zob *out = new_file("out", true);
  zob_section *o = zob_section_create_with_flags(out, ".stab", SEC_CONTENTS);
  zob_section *os = zob_section_create_with_flags(out, ".stabstr", SEC_CONTENTS);
  zob *files[2] = {new_file("a.o", false), new_file("b.o", false)};
  zob_section *stabs[2], *strings[2];
  zob_stab_section_edit *edits[2] = {};
  std::string_view stab_bytes = piece(&rest);
  std::string_view string_bytes = piece(&rest);
  zob_stab_link_info info{};
  for (int i = 0; i < 2; i++) {
    // Both files get the same bytes, so the second repeats the strings and include blocks of the
    // first.
    stabs[i] = held(files[i], ".stab", stab_bytes, SEC_DEBUGGING);
    strings[i] = held(files[i], ".stabstr", string_bytes, SEC_DEBUGGING);
    stabs[i]->output_section = o;
    _zob_stab_link_edit(files[i], &info, stabs[i], strings[i], &edits[i], nullptr);
    _zob_stab_drop_discarded(files[i], stabs[i], edits[i], odd_offset, nullptr);
  }
  o->size = stabs[0]->size + stabs[1]->size;
  stabs[1]->output_offset = stabs[0]->size;
  if (info.string_section != nullptr) {
    os->size = info.string_section->size;
    os->file_position = 1 << 16;
    info.string_section->output_section = os;
  }
  for (int i = 0; i < 2; i++) {
    // Steps of 4 reach the string index, the type word and the value of each 12-byte entry, and go
    // on past the raw size.
    for (uint64_t offset = 0; offset <= stabs[i]->raw_size + 12; offset += 4)
      _zob_stab_output_offset(stabs[i], edits[i], offset);
    uint8_t *contents = static_cast<uint8_t *>(malloc(stab_bytes.size() + 1));
    if (!stab_bytes.empty()) memcpy(contents, stab_bytes.data(), stab_bytes.size());
    _zob_stab_write_edited(out, &info, stabs[i], &edits[i], contents);
    free(contents);
  }
  if (info.string_section != nullptr && !_zob_stab_write_string_table(out, &info)) {
    // After a failed write the table still has to be freed; with the absolute section as output
    // the second call only does that.
    info.string_section->output_section = &zob_abs_section;
    _zob_stab_write_string_table(out, &info);
  }
  delete_file(files[0]);
  delete_file(files[1]);
  delete_file(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    zob_set_error_handler(fuzz_input::quiet);
    zob_set_assert_handler([](const char *, const char *, const char *, int) {});
    return true;
  }();
  (void)quiet;
  // The first byte is read as the control byte, so one must exist; the upper limit bounds the
  // offset loops.
  if (size < 1 || size > 4096) return 0;
  std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if ((data[0] & 0x80) != 0)
    stabs_case(rest);
  else
    merge_case(data[0], rest);
  return 0;
}
