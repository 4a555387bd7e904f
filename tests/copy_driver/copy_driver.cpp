// copy_driver [-O TARGET] [-R NAME]... IN OUT
//
// Copies one object, executable or core file through the library in the
// copy tool's order: sections with their private data, the private header,
// the symbols but those of removed sections, the relocations, the contents,
// the private file data, then the close that writes the output.  A failure
// prints the library's message and exits with status 1.
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/tools/tool_helpers.h"
#include "zob/zob.h"
#include "zob/zob_symbols.h"

namespace {

struct options {
  const char *target = nullptr;
  std::vector<std::string> removed;
  const char *input = nullptr;
  const char *output = nullptr;
};

// Options and file names may come in any order: the first plain argument is the input, the second
// the output, and a third makes the parse fail. A repeated -O replaces the earlier target, while
// each -R adds one more name. Both file names must be present for success.
bool parse(int argc, char **argv, options *o) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-O") == 0 && i + 1 < argc) {
      o->target = argv[++i];
    } else if (std::strcmp(argv[i], "-R") == 0 && i + 1 < argc) {
      o->removed.emplace_back(argv[++i]);
    } else if (o->input == nullptr) {
      o->input = argv[i];
    } else if (o->output == nullptr) {
      o->output = argv[i];
    } else {
      return false;
    }
  }
  return o->input != nullptr && o->output != nullptr;
}

// What the output's tables point at, kept until the output is closed.
struct copy_state {
  zob *in = nullptr;
  zob *out = nullptr;
  std::vector<zob_symbol *> input_symbols;  // null-terminated
  std::vector<zob_symbol *> output_symbols;
  std::vector<std::vector<zob_reloc_entry *>> relocs;
  std::vector<zob_section *> copied;
};

// Names are compared whole, so removing ".text" leaves ".text.startup" in place.
bool is_removed(const options &o, const zob_section *s) {
  for (const std::string &name : o.removed)
    if (name == s->name) return true;
  return false;
}

// Leaves input_symbols ending in a null entry on success, whatever the input holds, because
// copy_relocs passes the array on even when there are no symbols. The bound is in bytes: with
// 8-byte pointers, a bound of 24 gives 24 / 8 + 1 = 4 slots, and if 2 symbols are then filled in,
// the array is cut to 2 and closed with a null, 3 entries in all.
bool read_symbols(copy_state &st) {
  zob *in = st.in;
  if (in->format != zob_format_object || (in->flags & HAS_SYMS) == 0) {
    st.input_symbols.push_back(nullptr);
    return true;
  }
  int64_t bound = in->target->symbol_table_size(in);
  if (bound < 0) return false;
  st.input_symbols.resize(static_cast<size_t>(bound) / sizeof(zob_symbol *) + 1);
  int64_t n = in->target->fill_symbol_table(in, st.input_symbols.data());
  if (n < 0) return false;
  st.input_symbols.resize(static_cast<size_t>(n));
  st.input_symbols.push_back(nullptr);
  return true;
}

bool copy_sections(copy_state &st, const options &o) {
  for (zob_section *s = st.in->sections; s != nullptr; s = s->next) {
    // Cleared before the removal test, so a null output_section afterwards means the section was
    // left out. kept() relies on this to drop the symbols of removed sections, so this pass has to
    // run before copy_symbols.
    s->output_section = nullptr;
    if (is_removed(o, s)) continue;
    zob_section *c = zob_section_create_with_flags(st.out, s->name, s->flags);
    if (c == nullptr || !zob_section_set_size(st.out, c, s->size)) return false;
    c->vma = s->vma;
    c->lma = s->lma;
    c->alignment_power = s->alignment_power;
    c->entry_size = s->entry_size;
    s->output_section = c;
    s->output_offset = 0;
    if (!st.in->target->copy_private_section_data(st.in, s, st.out, c)) return false;
    // The input section is stored, not its copy; the later passes reach the copy through
    // output_section, which is never null for the sections in this list.
    st.copied.push_back(s);
  }
  return true;
}

// A symbol of a removed section of the input goes with it.
bool kept(const zob_symbol *symbol, const zob *in) {
  // Symbols with no section, or with a section that another owner holds, stay, since such sections
  // are not in the input's list and their output_section was not set here.
  const zob_section *s = symbol->section;
  return s == nullptr || s->owner != in || s->output_section != nullptr;
}

bool copy_symbols(copy_state &st) {
  if (st.out->format != zob_format_object) return true;
  for (zob_symbol *symbol : st.input_symbols)
    if (symbol != nullptr && kept(symbol, st.in)) st.output_symbols.push_back(symbol);
  // Counted before the null is added, so the terminator is not part of the number given to the
  // library.
  uint32_t count = static_cast<uint32_t>(st.output_symbols.size());
  st.output_symbols.push_back(nullptr);
  return zob_set_symbol_table(st.out, st.output_symbols.data(), count);
}

bool copy_relocs(copy_state &st) {
  // A core's sections carry no relocations.
  if (st.out->format != zob_format_object) return true;
  for (zob_section *s : st.copied) {
    zob_section *c = s->output_section;
    int64_t bound = st.in->target->reloc_table_size(st.in, s);
    if (bound < 0) return false;
    // Each section gets its own array, and the output keeps a pointer into it. When the outer
    // vector grows, the inner vectors are moved and keep their heap buffers, so pointers handed
    // out for earlier sections stay valid. Copying them instead, or reusing one array for all
    // sections, would break those pointers.
    st.relocs.emplace_back(static_cast<size_t>(bound) / sizeof(zob_reloc_entry *) + 1);
    int64_t n = bound == 0 ? 0
                           : zob_read_relocs(st.in, s, st.relocs.back().data(),
                                             st.input_symbols.data());
    if (n < 0) return false;
    if (n == 0) {
      zob_section_set_output_relocs(st.out, c, nullptr, 0);
      // The copy was created with the input's flags, so SEC_RELOC may be set on it although
      // nothing was read; it is cleared to agree with the count of 0.
      c->flags &= ~SEC_RELOC;
    } else {
      zob_section_set_output_relocs(st.out, c, st.relocs.back().data(), static_cast<uint32_t>(n));
    }
  }
  return true;
}

// The output's flags and size are looked at afresh each time: the layout,
// done at the first write, may empty sections.
bool copy_contents(copy_state &st) {
  std::vector<uint8_t> bytes;
  for (zob_section *s : st.copied) {
    zob_section *c = s->output_section;
    if ((s->flags & SEC_CONTENTS) == 0 || (c->flags & SEC_CONTENTS) == 0 || c->size == 0)
      continue;
    // The smaller size keeps the read inside the input section and the write inside the output
    // one, should the two differ by now.
    uint64_t size = s->size < c->size ? s->size : c->size;
    bytes.resize(size);
    if (!zob_section_get_contents(st.in, s, bytes.data(), 0, size) ||
        !zob_section_set_contents(st.out, c, bytes.data(), 0, size))
      return false;
  }
  return true;
}

bool set_up_output(copy_state &st) {
  zob *in = st.in, *out = st.out;
  if (!zob_set_format(out, in->format)) return false;
  // Only the flags that the output's target knows are passed on, as -O may have chosen a target
  // with a different set.
  if (in->format == zob_format_object &&
      !zob_set_file_flags(out, in->flags & out->target->object_flag_mask))
    return false;
  if (!zob_set_start_address(out, in->start_address)) return false;
  return out->target->set_arch_mach(out, zob_get_arch(in), zob_get_mach(in));
}

bool copy(copy_state &st, const options &o) {
  // The chain stops at the first step that fails. Its order matters: the format is set before
  // anything is added to the output, symbols are read before relocations refer to them, and
  // sections exist before symbols are filtered by them.
  if (!set_up_output(st) || !read_symbols(st) || !copy_sections(st, o) ||
      !st.in->target->copy_private_header_data(st.in, st.out) || !copy_symbols(st) ||
      !copy_relocs(st) || !copy_contents(st) ||
      !st.in->target->copy_private_file_data(st.in, st.out))
    return false;
  // The handle is taken out of the state before the close, so st never holds a closed file. The
  // tables in st must still be alive here, which they are because the caller owns st.
  zob *out = st.out;
  st.out = nullptr;
  return zob_close(out);
}

}  // namespace

int main(int argc, char **argv) {
  tool_program_name = argv[0];
  zob_library_init();
  tool_set_default_target();
  options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr, "Usage: %s [-O TARGET] [-R NAME]... IN OUT\n", argv[0]);
    return 1;
  }
  copy_state st;
  st.in = zob_open_read(o.input, nullptr);
  if (st.in == nullptr) {
    tool_library_error(o.input);
    return 1;
  }
  // An object is tried first, then a core file; anything else is refused. The target read just
  // below is the one in place after recognition, so without -O the output takes the input's own
  // format.
  if (!zob_recognize(st.in, zob_format_object) && !zob_recognize(st.in, zob_format_core)) {
    tool_library_error(o.input);
    return 1;
  }
  const char *target = o.target != nullptr ? o.target : st.in->target->target_name;
  st.out = zob_open_write(o.output, target);
  if (st.out == nullptr || !copy(st, o)) {
    tool_library_error(o.output);
    return 1;
  }
  // The input is closed after the output, because the output's symbol table points at the input's
  // symbols.
  zob_close(st.in);
  return 0;
}
