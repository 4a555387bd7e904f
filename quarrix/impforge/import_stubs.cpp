// The stub object of one export in an import library, built through the
// object-file library: a jump stub, the import address and lookup slots and
// the hint/name entry, tied to the head's descriptor.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tools/tool_helpers.h"
#include "zob/zob.h"

namespace {

// The generic code the relocation names give 16-bit GOT-relative offsets.
constexpr zob_reloc_id reloc_16_gotoff = 19;

// These values index both stub_sections and stub_build::sections, and their order is the order in
// which sections and section symbols are created. An enumerator and its table row have to move
// together: make_import_stub_object aborts when a row's number is not its position.
enum stub_section_index { STUB_TEXT, STUB_DATA, STUB_BSS, STUB_IDATA7, STUB_IDATA5, STUB_IDATA4, STUB_IDATA6 };

struct stub_section_row {
  int number;
  const char *name;
  uint32_t flags;
  uint32_t alignment_power;
};

// The flags are only a wish, since the target's section_flag_mask is applied to them before use.
// The last column is a power of two: 2 aligns to 4 bytes, and the 1 of .idata$6 aligns its
// hint/name entry to 2.
constexpr stub_section_row stub_sections[] = {
    {STUB_TEXT, ".text", SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CODE | SEC_CONTENTS, 2},
    {STUB_DATA, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA, 2},
    {STUB_BSS, ".bss", SEC_ALLOC, 2},
    {STUB_IDATA7, ".idata$7", SEC_CONTENTS, 2},
    {STUB_IDATA5, ".idata$5", SEC_CONTENTS, 2},
    {STUB_IDATA4, ".idata$4", SEC_CONTENTS, 2},
    {STUB_IDATA6, ".idata$6", SEC_CONTENTS, 1},
};
constexpr int stub_section_count = sizeof stub_sections / sizeof stub_sections[0];

// The working values of one stub section.
struct stub_section {
  zob_section *section = nullptr;
  zob_symbol *symbol = nullptr;
  // An index and not an address, because the symbols vector may still move while it grows. It
  // becomes a pointer once the last symbol is in.
  size_t symbol_slot = 0;
  std::vector<uint8_t> contents;
  std::vector<zob_reloc_entry> relocs;
};

// The parts point into each other: relocations hold addresses of elements of symbols, and
// reloc_pointers holds addresses of elements of each section's relocs. So neither vector may grow
// after its addresses are taken, and the whole must live until the object is written.
struct stub_build {
  zob *file;
  stub_section sections[stub_section_count];
  std::vector<zob_symbol *> symbols;
  std::vector<zob_reloc_entry *> reloc_pointers[stub_section_count];
};

// The name is copied into memory taken from the file, so callers can free theirs at once. The
// symbol goes to the end of b->symbols, which makes the vector's size before the call its slot.
zob_symbol *add_symbol(stub_build *b, const std::string &name, zob_section *section, uint32_t flags) {
  zob_symbol *symbol = b->file->target->new_symbol(b->file);
  if (symbol == nullptr) tool_library_fatal(b->file->filename);
  char *kept = static_cast<char *>(zob_alloc(b->file, name.size() + 1));
  if (kept == nullptr) tool_library_fatal(b->file->filename);
  std::memcpy(kept, name.c_str(), name.size() + 1);
  symbol->name = kept;
  symbol->section = section;
  symbol->flags = flags;
  symbol->value = 0;
  b->symbols.push_back(symbol);
  return symbol;
}

// The symbol slot the relocation points at must outlive the write.
void add_reloc(stub_build *b, int index, uint64_t address, zob_symbol **slot, zob_reloc_id code) {
  // The lookup depends on the file's target, so a code that the target doesn't know ends in the
  // fatal error below.
  const zob_howto *howto = zob_howto_for_code(b->file, code);
  if (howto == nullptr) tool_library_fatal(b->file->filename);
  b->sections[index].relocs.push_back(zob_reloc_entry{slot, address, 0, howto});
}

}  // namespace

namespace {

// The archive header of a stub made in memory says what that of its file
// would: made now, by this process, with the mode the mask allows.
void give_new_file_header(zob *stub) {
  // User, group and mode are worked out once, from the folder of the first stub, and reused for
  // later ones. Only the date is taken afresh for each stub.
  static bool known = false;
  static uint32_t uid, gid, mode;
  if (!known) {
    known = true;
    uid = static_cast<uint32_t>(geteuid());
    gid = static_cast<uint32_t>(getegid());
    std::string folder = stub->filename;
    size_t slash = folder.rfind('/');
    // The slash is kept, so "tmp/x.o" gives "tmp/"; a name without a slash means the current
    // folder.
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    struct stat sb;
    // A folder with the set-group-id bit gives its group to what is made in it.
    if (stat(folder.c_str(), &sb) == 0 && (sb.st_mode & S_ISGID) != 0)
      gid = static_cast<uint32_t>(sb.st_gid);
    // umask can only be read by setting it, so the second call puts the old value back. A mask of
    // 022 then gives permissions 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = S_IFREG | (0666 & ~mask);
  }
  stub->header_date = static_cast<int64_t>(time(nullptr));
  stub->header_uid = uid;
  stub->header_gid = gid;
  stub->header_mode = mode;
  stub->header_fields_set = true;
}

}  // namespace

// Index 7 adds "00007.o" to the temporary prefix. The returned pointer stays good until the
// program ends, as names are added to the static deque and not removed.
const char *stub_file_name(int index) {
  // Descriptors keep the name they were opened with; a deque never moves
  // its elements.
  static std::deque<std::string> names;
  char text[32];
  std::snprintf(text, sizeof text, "%05d.o", index);
  names.push_back(std::string(temp_file_name("%ss")) + text);
  return names.back().c_str();
}

// Works in a fixed order: sections and their symbols, the global symbols, then relocations and
// contents, which need final symbol addresses, and last the sizes, tables and bytes handed to the
// library. Both the memory and the file route end with an object opened for reading, which is
// returned still open to the caller.
zob *make_import_stub_object(def_export *e, int index, int delay, const std::string &head_label) {
  const impforge_machine &m = impforge_machine_table[impforge.machine];
  const char *name = stub_file_name(index);
  // Without -n nobody sees the stub files: they are made in memory.
  bool in_memory = impforge.dontdeltemps == 0;
  // A second -n keeps the stubs.
  if (!in_memory && impforge.dontdeltemps < 2) tool_note_made(name);
  // A stub's size follows from its names alone, so it needs no limit.
  zob *file = in_memory ? zob_open_write_memory(name, m.object_target, 0)
                        : zob_open_write(name, m.object_target);
  if (file == nullptr)
    tool_fatal("zob_open failed open stub file: %s: %s", name, zob_error_message(zob_get_error()));
  builder_note("Creating stub file: %s", name);
  zob_set_format(file, zob_format_object);
  file->target->set_arch_mach(file, m.arch_code, 0);
  uint32_t mask = file->target->section_flag_mask;

  stub_build b{file, {}, {}, {}};
  for (int i = 0; i < stub_section_count; i++) {
    if (stub_sections[i].number != i) std::abort();
    stub_section &s = b.sections[i];
    s.section = zob_section_get_or_create(file, stub_sections[i].name);
    if (s.section == nullptr) tool_library_fatal(name);
    zob_section_set_flags(file, s.section, stub_sections[i].flags & mask);
    s.section->alignment_power = stub_sections[i].alignment_power;
    // No link step places these sections elsewhere, so each is its own output section.
    s.section->output_section = s.section;
    // Taken before add_symbol appends, so the section symbols get slots 0 to 6 in table order.
    s.symbol_slot = b.symbols.size();
    s.symbol = add_symbol(&b, stub_sections[i].name, s.section, SYM_LOCAL);
  }

  bool is_data = e->data != 0;
  // A data export can't be reached through a jump, so it gets neither the plain symbol nor any
  // code in .text; programs use it through its import symbol alone.
  if (!is_data) {
    char *label = imp_symbol_name("", e->name);
    add_symbol(&b, label, b.sections[STUB_TEXT].section, SYM_GLOBAL);
    std::free(label);
  }
  // Points at the first import symbol made: the "___imp" one when compatible libraries are asked
  // for, otherwise the "__imp_" one. Both mark the start of .idata$5.
  size_t import_slot = 0;
  if (impforge.create_compat_implib) {
    char *compat = imp_symbol_name("___imp", e->name);
    import_slot = b.symbols.size();
    add_symbol(&b, compat, b.sections[STUB_IDATA5].section, SYM_GLOBAL);
    std::free(compat);
  }
  char *imp = imp_symbol_name("__imp_", e->name);
  if (!impforge.create_compat_implib) import_slot = b.symbols.size();
  add_symbol(&b, imp, b.sections[STUB_IDATA5].section, SYM_GLOBAL);
  std::free(imp);
  size_t head_slot = b.symbols.size();
  // Left undefined on purpose: resolving it makes the linker bring in the head object whenever a
  // stub is used.
  add_symbol(&b, head_label, &zob_und_section, 0);
  // The closing null is the last push. Pointers into the vector are taken only after it, since a
  // later push could move the storage and leave the relocations dangling.
  b.symbols.push_back(nullptr);
  zob_symbol **slots = b.symbols.data();
  zob_symbol **idata5_slot = &slots[b.sections[STUB_IDATA5].symbol_slot];
  zob_symbol **text_slot = &slots[b.sections[STUB_TEXT].symbol_slot];
  zob_symbol **idata6_slot = &slots[b.sections[STUB_IDATA6].symbol_slot];

  bool ppc = std::strcmp(m.name, "ppc") == 0;
  if (!is_data) {
    stub_section &text = b.sections[STUB_TEXT];
    // Either choice names the same place, offset 0 of .idata$5: through the import symbol for
    // 64-bit and ppc, through the section symbol for the rest.
    zob_symbol **first_slot = impforge.is_64bit || ppc ? &slots[import_slot] : idata5_slot;
    zob_reloc_id first_code =
        impforge.is_64bit ? ZOB_RELOC_32_PCREL : ppc ? reloc_16_gotoff : ZOB_RELOC_32;
    if (delay) {
      text.contents.assign(m.delay_stub, m.delay_stub + m.delay_stub_size);
      add_reloc(&b, STUB_TEXT, static_cast<uint64_t>(m.delay_stub_reloc_offsets[0]), first_slot, first_code);
      add_reloc(&b, STUB_TEXT, static_cast<uint64_t>(m.delay_stub_reloc_offsets[1]), first_slot,
                impforge.is_64bit ? ZOB_RELOC_32_PCREL : ZOB_RELOC_32);
      add_reloc(&b, STUB_TEXT, static_cast<uint64_t>(m.delay_stub_reloc_offsets[2]), &slots[head_slot],
                ZOB_RELOC_32_PCREL);
    } else {
      text.contents.assign(m.jump_stub, m.jump_stub + m.jump_stub_size);
      add_reloc(&b, STUB_TEXT, static_cast<uint64_t>(m.jump_stub_reloc_offset), first_slot, first_code);
    }
  }
  // Four zero bytes whose relocation refers to the head symbol, which ties a normal stub to its
  // head even when it has no code. A delay stub refers to the head from its code instead.
  if (!delay) {
    b.sections[STUB_IDATA7].contents.assign(4, 0);
    add_reloc(&b, STUB_IDATA7, 0, &slots[head_slot], ZOB_RELOC_RVA);
  }
  size_t slot_size = impforge.is_64bit ? 8 : 4;
  stub_section &idata4 = b.sections[STUB_IDATA4];
  idata4.contents.assign(slot_size, 0);
  // Import by ordinal: the slot's top bit is set and the number sits in the low bytes. Ordinal 258
  // (0x102) gives 02 01 00 80 in a 4-byte slot, and 02 01 00 00 00 00 00 80 in an 8-byte one.
  if (e->noname) {
    auto ordinal = static_cast<uint32_t>(e->ordinal);
    if (impforge.is_64bit) {
      for (int i = 0; i < 4; i++) idata4.contents[static_cast<size_t>(i)] = static_cast<uint8_t>(ordinal >> (8 * i));
      idata4.contents[7] = 0x80;
    } else {
      for (int i = 0; i < 3; i++) idata4.contents[static_cast<size_t>(i)] = static_cast<uint8_t>(ordinal >> (8 * i));
      idata4.contents[3] = 0x80;
    }
  } else {
    // Import by name: the slot gets the image-relative address of the hint/name entry. That
    // address has 32 bits, so the upper half of an 8-byte slot stays zero.
    add_reloc(&b, STUB_IDATA4, 0, idata6_slot, ZOB_RELOC_RVA);
  }
  if (delay) {
    b.sections[STUB_IDATA5].contents.assign(slot_size, 0);
    // Until the import is bound, the slot leads back into the stub at byte 6. Both delay stubs
    // have their first 4-byte field at offset 2, so 2 + 4 = 6 is the byte just after it.
    b.sections[STUB_IDATA5].contents[0] = 6;
    add_reloc(&b, STUB_IDATA5, 0, text_slot, impforge.is_64bit ? ZOB_RELOC_64 : ZOB_RELOC_32);
  } else {
    // Lookup and address tables start out equal; the loader later overwrites the address table
    // with the real addresses.
    b.sections[STUB_IDATA5].contents = idata4.contents;
    b.sections[STUB_IDATA5].relocs = idata4.relocs;
  }
  if (!e->noname) {
    std::vector<uint8_t> &hint_name = b.sections[STUB_IDATA6].contents;
    // A name given by its_name wins and is not freed here. Otherwise export_table_name supplies a
    // buffer that this block frees; freeing null in the other case does nothing.
    char *table_name = e->its_name != nullptr ? nullptr : export_table_name(e->import_name);
    const char *text = e->its_name != nullptr ? e->its_name : table_name;
    // The hint is stored low byte first, then the name with its terminator. Hint 258 and name
    // "foo" make six bytes: 02 01, the three letters and 0.
    hint_name.push_back(static_cast<uint8_t>(e->hint & 0xff));
    hint_name.push_back(static_cast<uint8_t>((e->hint >> 8) & 0xff));
    hint_name.insert(hint_name.end(), text, text + std::strlen(text) + 1);
    std::free(table_name);
  }

  for (int i = 0; i < stub_section_count; i++) {
    stub_section &s = b.sections[i];
    zob_section_set_size(file, s.section, s.contents.size());
    s.section->vma = s.section->lma = 0;
    // The relocation vectors are complete by now, so addresses of their elements hold. The list
    // ends in a null that the count passed below leaves out.
    for (zob_reloc_entry &r : s.relocs) b.reloc_pointers[i].push_back(&r);
    b.reloc_pointers[i].push_back(nullptr);
    if (!s.relocs.empty()) s.section->flags |= SEC_RELOC;
    zob_section_set_output_relocs(file, s.section, b.reloc_pointers[i].data(),
                                  static_cast<uint32_t>(s.relocs.size()));
  }
  if (!zob_set_symbol_table(file, slots, static_cast<uint32_t>(b.symbols.size() - 1)))
    tool_library_fatal(name);
  for (int i = 0; i < stub_section_count; i++) {
    stub_section &s = b.sections[i];
    if ((i == STUB_IDATA5 && impforge.no_idata5) || (i == STUB_IDATA4 && impforge.no_idata4)) continue;
    // Empty sections (.data, .bss) have no contents to set.
    if (s.contents.empty()) continue;
    if (!zob_section_set_contents(file, s.section, s.contents.data(), 0, s.contents.size()))
      tool_library_fatal(name);
  }
  if (in_memory) {
    zob *stub = zob_reopen_memory_output(file, nullptr, false);
    if (stub == nullptr) tool_library_fatal(name);
    give_new_file_header(stub);
    return stub;
  }
  // Closing completes the file on disk; it is then opened again, because the caller needs an
  // object it can read.
  if (!zob_close(file)) tool_library_fatal(name);

  zob *stub = zob_open_read(name, nullptr);
  if (stub == nullptr)
    tool_fatal("zob_open failed reopen stub file: %s: %s", name, zob_error_message(zob_get_error()));
  // Not read before the library is written, which opens it again.
  zob_cache_close(stub);
  return stub;
}
