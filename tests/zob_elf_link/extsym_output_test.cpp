// Writing the link table's entries in a final link, on a state set up by
// hand: .hash chains, version words, bindings of undefined symbols, and
// the reports that fail the walk.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/zob_elf_link/elf_link_fixture.h"
#include "zob/elf/link/elf_final_link_state.h"
#include "zob/elf/link/elf_output_relocs.h"

namespace {

using elflinktest::assert_capture;
using elflinktest::link_fixture;
using elflinktest::message_capture;

// Drives `elf_link_output_extsym` one entry at a time and reads back the bytes it leaves.
// `extsym_fixture` adds a final-link state to the link fixture; its `out` runs one entry through a
// fresh walk, after which `last_written` decodes the newest buffered symbol and `dynamic` a slot
// of the dynamic symbol section. Tests attach the dynamic symbol, hash and version sections only
// where they need them. Undefined references reach a hook that records each call and returns an
// answer the test can choose; the record and the answer are globals that the fixture's constructor
// resets.
struct undefined_call {
  std::string name;
  zob *file;
  bool fatal;
};
std::vector<undefined_call> &undefined_calls() {
  static std::vector<undefined_call> calls;
  return calls;
}
// What the hook returns; false makes the walk fail. It is a global because the hook is a plain
// function.
bool answer_undefined = true;
bool note_undefined(zob_link_job *, const char *name, zob *z, zob_section *, uint64_t, bool fatal) {
  undefined_calls().push_back({name, z, fatal});
  return answer_undefined;
}
constexpr zob_link_hooks noting_hooks = [] {
  zob_link_hooks h{};
  h.undefined_reference = note_undefined;
  return h;
}();

struct symbol_record {
  uint32_t name, value, size;
  uint8_t info, other;
  uint16_t shndx;
};

// Decodes one 16-byte little-endian ELF32 symbol, byte by byte so that the host's byte order and
// alignment don't matter.
symbol_record record_at(const uint8_t *p) {
  auto u32 = [&](int at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24; };
  return {u32(0), u32(4), u32(8), p[12], p[13], static_cast<uint16_t>(p[14] | p[15] << 8)};
}

struct extsym_fixture : link_fixture {
  zob_elf_final_link_state state{};
  zob_elf_extsym_walk walk{};
  zob_section *text = nullptr;
  explicit extsym_fixture(bool shared = false) : link_fixture("elf32-i386", shared) {
    state.job = &job;
    state.output = output;
    state.symbol_names = _zob_strtab_builder_new();
    // The capacity counts symbols and must not exceed what the next line allocates, at 16 bytes
    // each. Twenty is more than the tests write, so nothing is flushed unless a test lowers it.
    state.symbol_capacity = 20;
    state.symbol_buffer = static_cast<uint8_t *>(std::calloc(20, 16));
    job.hooks = &noting_hooks;
    undefined_calls().clear();
    answer_undefined = true;
    table->dynamic_sections_created = 1;
    // Stands for both the input section and its output section. A symbol at offset 0 in it comes
    // out with value 0x1000 and section index 1.
    text = out_section(".text", SEC_ALLOC | SEC_CODE);
    text->output_section = text;
    text->vma = 0x1000;
    zob_elf_section_data(text)->this_idx = 1;
  }
  // Runs before the base destructor, so the output is still open when the state is freed.
  ~extsym_fixture() { _zob_elf_free_final_link_state(output, &state); }

  // Zeroed contents let a test tell a slot that was not written, as it reads 0. The memory comes
  // from the output and goes with it.
  zob_section *contents_section(const char *name, uint64_t size) {
    zob_section *s = out_section(name, SEC_ALLOC);
    s->size = size;
    s->contents = static_cast<uint8_t *>(zob_alloc_zeroed(output, size));
    return s;
  }
  void with_dynsym(uint64_t symbols = 8) { state.dynsym_section = contents_section(".dynsym", 16 * symbols); }

  // A fresh walk for each call keeps one failure from carrying over into the next entry. It also
  // checks that the return value and the walk's `failed` mark agree, so callers need to look at
  // the result alone.
  bool out(zob_elf_link_entry *h, bool local_pass = false) {
    walk = zob_elf_extsym_walk{};
    walk.state = &state;
    walk.local_pass = local_pass;
    bool ok = elf_link_output_extsym(&h->base, &walk);
    EXPECT_EQ(ok, walk.failed == 0);
    return ok;
  }
  // Needs at least one symbol in the buffer: with two buffered it reads at 16, but right after a
  // flush the count is 0 and there is no record to read.
  symbol_record last_written() const {
    return record_at(state.symbol_buffer + (state.buffered_symbols - 1) * 16);
  }
  symbol_record dynamic(int64_t index) const {
    return record_at(state.dynsym_section->contents + index * 16);
  }
  zob_elf_link_entry *dynamic_entry(const char *name, int64_t index) {
    zob_elf_link_entry *h = defined(name, text);
    h->defined_by_object = true;
    h->dynamic_index = index;
    return h;
  }
};

uint32_t word32(const zob_section *s, uint64_t index) {
  const uint8_t *p = s->contents + index * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(ExtsymOutput, HashChains) {
  extsym_fixture f;
  f.with_dynsym();
  // Three buckets, header words, a chain slot for each dynamic symbol.
  zob_section *hash = f.contents_section(".hash", (2 + 3 + 3) * 4);
  zob_elf_section_data(hash)->this_hdr.sh_entsize = 4;
  f.state.hash_section = hash;
  f.table->bucket_count = 3;
  zob_elf_link_entry *one = f.dynamic_entry("one", 1), *two = f.dynamic_entry("two", 2);
  // Hash codes 4 and 7 both leave 1 modulo 3, so the two symbols share bucket 1. Writing `one`
  // puts 1 in the bucket and 0 in chain[1]; writing `two` moves that 1 to chain[2] and puts 2 in
  // the bucket, so the newest symbol heads the chain.
  one->hash_code = 4;
  two->hash_code = 7;
  one->dynamic_string = 5;
  ASSERT_TRUE(f.out(one));
  ASSERT_TRUE(f.out(two));
  EXPECT_EQ(word32(hash, 2 + 1), 2u);      // bucket 1
  EXPECT_EQ(word32(hash, 2 + 3 + 2), 1u);  // chain[2]
  EXPECT_EQ(word32(hash, 2 + 3 + 1), 0u);  // chain[1]
  EXPECT_EQ(word32(hash, 2 + 0), 0u);
  EXPECT_EQ(f.dynamic(1).name, 5u);
  EXPECT_EQ(f.dynamic(1).value, 0x1000u);
  EXPECT_EQ(f.dynamic(1).shndx, 1u);
  EXPECT_EQ(one->output_index, 0);
  EXPECT_EQ(two->output_index, 1);
  EXPECT_EQ(f.state.buffered_symbols, 2u);

  // A chain slot past the section fails the walk.
  assert_capture asserts;
  // Index 4 fits the eight dynamic symbols, but its chain slot is word 2 + 3 + 4 = 9, and the
  // 32-byte section ends after word 7.
  zob_elf_link_entry *far = f.dynamic_entry("far", 4);
  EXPECT_FALSE(f.out(far));
  EXPECT_EQ(assert_capture::count(), 1);
}

TEST(ExtsymOutput, UndefinedWithVisibility) {
  struct {
    uint8_t visibility;
    const char *message;
  } rows[] = {
      {ZOB_ELF_VIS_HIDDEN, ": hidden symbol `missing' isn't defined"},
      {ZOB_ELF_VIS_PROTECTED, ": protected symbol `missing' isn't defined"},
      {ZOB_ELF_VIS_INTERNAL, ": internal symbol `missing' isn't defined"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.message);
    extsym_fixture f;
    zob_elf_link_entry *h = f.entry("missing");
    h->seen_outside_elf = false;
    h->base.kind = ZOB_LSYM_UNDEFINED;
    // A strong reference from a regular object to a symbol that nothing defines. The visibility
    // says that the definition must be in this link, so no other module can supply it and the walk
    // has to fail.
    h->referenced_by_object = h->strong_object_reference = true;
    h->other = r.visibility;
    message_capture messages;
    zob_set_error(zob_err_ok);
    EXPECT_FALSE(f.out(h));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(messages.messages[0].find(r.message), std::string::npos) << messages.messages[0];

    // Weak, it passes.
    h->base.kind = ZOB_LSYM_UNDEFWEAK;
    h->strong_object_reference = false;
    EXPECT_TRUE(f.out(h));
    // The binding is the high half of `info`, where 2 is weak; the visibility is kept in the low
    // two bits of `other`.
    EXPECT_EQ(f.last_written().info >> 4, 2);
    EXPECT_EQ(f.last_written().other & 3, r.visibility);
  }
}

TEST(ExtsymOutput, VersionedNameWithoutVersion) {
  extsym_fixture f;
  f.with_dynsym();
  message_capture messages;
  // No version section is attached, so a name that carries a version has nowhere to record it.
  zob_elf_link_entry *v = f.dynamic_entry("v@V1", 1);
  EXPECT_FALSE(f.out(v));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].find(": No symbol version section for versioned symbol `v@V1'"),
            std::string::npos);
  // The last '@' decides; one ending the name is no version.
  EXPECT_TRUE(f.out(f.dynamic_entry("w@", 2)));
  EXPECT_FALSE(f.out(f.dynamic_entry("x@@V2@V3", 3)));
  EXPECT_TRUE(f.out(f.dynamic_entry("y@V1@", 4)));
  // With a version record the name may carry one.
  zob_version_node node{};
  node.version = 1;
  zob_elf_link_entry *z = f.dynamic_entry("z@V1", 5);
  // The version record is enough to let the name through; there is still no version section here.
  z->version = &node;
  EXPECT_TRUE(f.out(z));
}

TEST(ExtsymOutput, BindingOfUndefinedSymbols) {
  for (bool strong : {false, true}) {
    SCOPED_TRACE(strong);
    extsym_fixture f;
    zob_elf_link_entry *h = f.entry("shared_needs");
    h->seen_outside_elf = false;
    h->base.kind = ZOB_LSYM_UNDEFINED;
    h->referenced_by_object = true;
    // The shared library's reference is strong in both rounds, yet the binding follows the
    // object's reference alone: global (1) when that is strong, weak (2) when it isn't.
    h->referenced_by_shared = h->strong_shared_reference = true;
    h->strong_object_reference = strong;
    h->type = ZOB_ELF_STT_WOX_IFUNC;
    ASSERT_TRUE(f.out(h));
    symbol_record r = f.last_written();
    EXPECT_EQ(r.info >> 4, strong ? 1 : 2);
    EXPECT_EQ(r.info & 0xf, 2);  // an undefined ifunc is a function
    EXPECT_EQ(r.shndx, 0);
    // The hook stays silent because a regular object refers to the symbol as well; the next test
    // drops that reference and gets the call.
    EXPECT_TRUE(undefined_calls().empty());
  }
}

// With just a shared library needing the symbol, `unresolved_in_shared` decides. Unset reports it
// as not fatal, ignore skips the hook, and error reports it as fatal. The rows reuse one entry, so
// each sets its fields again.
TEST(ExtsymOutput, UndefinedNeededByASharedLibrary) {
  extsym_fixture f;
  zob *lib = f.library("libneeds.so", "extern int gone(void);\nint call(void) { return gone(); }\n");
  ASSERT_NE(lib, nullptr);
  struct {
    uint32_t method;
    bool answer;
    size_t calls;
    bool ok;
  } rows[] = {{ZOB_UNRESOLVED_UNSET, true, 1, true},
              {ZOB_UNRESOLVED_IGNORE, true, 0, true},
              {ZOB_UNRESOLVED_ERROR, false, 1, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.method);
    undefined_calls().clear();
    answer_undefined = r.answer;
    f.job.unresolved_in_shared = r.method;
    zob_elf_link_entry *h = f.entry("gone");
    h->seen_outside_elf = false;
    h->base.kind = ZOB_LSYM_UNDEFINED;
    h->base.u.undef.referrer = lib;
    h->referenced_by_shared = true;
    zob_set_error(zob_err_ok);
    EXPECT_EQ(f.out(h), r.ok);
    ASSERT_EQ(undefined_calls().size(), r.calls);
    if (r.calls != 0) {
      EXPECT_EQ(undefined_calls()[0].name, "gone");
      EXPECT_EQ(undefined_calls()[0].file, lib);
      EXPECT_EQ(undefined_calls()[0].fatal, r.method == ZOB_UNRESOLVED_ERROR);
    }
    // The hook sets no error itself, so this value comes from the walk when the hook answers
    // false.
    if (!r.ok) EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }
}

TEST(ExtsymOutput, SharedOnlyDefinitionIsUndefined) {
  extsym_fixture f;
  zob *lib = f.library("libdef.so", "int shared_var[2] = {1, 2};\n");
  ASSERT_NE(lib, nullptr);
  zob_elf_link_entry *h = f.defined("shared_var", zob_section_by_name(lib, ".data"));
  // Defined by the library and used by an object: the output gets an undefined symbol that keeps
  // its type but has section, value and size 0, although the entry says 8 bytes.
  h->defined_by_shared = h->referenced_by_object = h->strong_object_reference = true;
  h->size = 8;
  h->type = ZOB_ELF_STT_OBJECT;
  assert_capture asserts;
  ASSERT_TRUE(f.out(h));
  symbol_record r = f.last_written();
  EXPECT_EQ(r.shndx, 0);
  EXPECT_EQ(r.size, 0u);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.info, (1 << 4) | ZOB_ELF_STT_OBJECT);
  EXPECT_EQ(assert_capture::count(), 0);
  // Referenced by no regular input, it is not written at all.
  h->referenced_by_object = false;
  uint64_t before = f.state.buffered_symbols;
  ASSERT_TRUE(f.out(h));
  EXPECT_EQ(f.state.buffered_symbols, before);
}

TEST(ExtsymOutput, VersionWords) {
  zob_version_node node{};
  node.version = 2;
  zob_elf_version_def definition{};
  definition.linker_count = 4;
  // For a regular definition the word is 1 without a version and `node.version` + 1 with one, and
  // a default version adds one more: 2 + 1 = 3, or 4. For a shared definition it is 0 without a
  // version and `linker_count` + 1 with one, 4 + 1 = 5, whatever the default version setting. A
  // hidden version adds 0x8000, so 3 becomes 0x8003.
  struct {
    bool regular;
    void *version;
    bool hidden;
    bool default_version;
    uint16_t word;
  } rows[] = {
      {true, nullptr, false, false, 1},     {true, nullptr, false, true, 2},
      {true, &node, false, false, 3},       {true, &node, false, true, 4},
      {true, &node, true, false, 0x8003},   {true, nullptr, true, true, 0x8002},
      {false, nullptr, false, false, 0},    {false, &definition, false, false, 5},
      {false, &definition, true, true, 0x8005},
  };
  // Serves as the dynamic symbol index and as the slot of the 2-byte version word. It starts at 1
  // because ELF reserves symbol 0.
  int64_t index = 1;
  extsym_fixture f;
  f.with_dynsym(16);
  zob_section *versym = f.contents_section(".versions", 2 * 16);
  f.state.versym_section = versym;
  for (const auto &r : rows) {
    SCOPED_TRACE(index);
    std::string name = "sym" + std::to_string(index);
    zob_elf_link_entry *h = f.dynamic_entry(f.keep(name), index);
    h->defined_by_object = r.regular;
    h->defined_by_shared = h->referenced_by_object = !r.regular;
    // An untyped pointer: the rows pass a script's version node for a regular definition and a
    // shared library's version definition for the others, so it has to agree with the two flags
    // set above.
    h->version = r.version;
    h->version_hidden = r.hidden;
    f.job.create_default_version = r.default_version;
    ASSERT_TRUE(f.out(h));
    uint16_t word = uint16_t(versym->contents[index * 2] | versym->contents[index * 2 + 1] << 8);
    EXPECT_EQ(word, r.word);
    index++;
  }
}

TEST(ExtsymOutput, LocalSymbolReferencedByShared) {
  extsym_fixture f;
  zob *object = f.object("defs.c", "int x = 1;\n");
  ASSERT_NE(object, nullptr);
  zob_section *data = zob_section_by_name(object, ".data");
  // Gives the definition a place in the output, so the row fails for the library's reference and
  // not for a missing section.
  data->output_section = f.text;
  struct {
    uint8_t visibility;
    const char *kind;
    bool absolute;
  } rows[] = {{ZOB_ELF_VIS_INTERNAL, "internal", false},
              {ZOB_ELF_VIS_HIDDEN, "hidden", false},
              {ZOB_ELF_VIS_DEFAULT, "local", false},
              {ZOB_ELF_VIS_HIDDEN, "hidden", true}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.kind);
    zob_elf_link_entry *h = f.defined("x", r.absolute ? &zob_abs_section : data);
    h->other = r.visibility;
    // Defined here and made local, yet needed by a shared library, which can't bind to a local
    // symbol. The visibility just picks the word in the message, with "local" for the default one.
    h->defined_by_object = h->referenced_by_shared = h->made_local = true;
    h->strong_shared_reference = true;
    message_capture messages;
    zob_set_error(zob_err_ok);
    // Forced-local entries are written in the local pass only.
    EXPECT_TRUE(f.out(h, false));
    EXPECT_FALSE(f.out(h, true));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    // An absolute symbol has no file for the versioned-definition check,
    // which reports that first.
    ASSERT_EQ(messages.messages.size(), r.absolute ? 2u : 1u);
    // The absolute section belongs to no input, so the message names the output instead.
    std::string file = r.absolute ? f.output->filename : object->filename;
    EXPECT_EQ(messages.messages.back(), std::string(f.output->filename) + ": " + r.kind +
                                        " symbol `x' in " + file + " is referenced by DSO");
  }
  // A shared definition also seen leaves it be.
  zob_elf_link_entry *h = f.entry("x");
  // The entry is the one the last row left: hidden, absolute and made local. It is now written
  // with local binding (0), and its visibility is cleared to default.
  h->shared_definition_seen = true;
  EXPECT_TRUE(f.out(h, true));
  EXPECT_EQ(f.last_written().info >> 4, 0);
  EXPECT_EQ(f.last_written().other & 3, 0);
}

TEST(ExtsymOutput, TooManySections) {
  extsym_fixture f;
  f.with_dynsym();
  message_capture messages;
  zob_set_error(zob_err_ok);
  // Returns false so that callers can return its result directly. The limit it prints, 65280, is
  // 0xff00, where ELF's reserved section indexes begin.
  EXPECT_FALSE(_zob_elf_report_too_many_sections(f.output));
  EXPECT_EQ(zob_get_error(), zob_err_unrepresentable_section);
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_EQ(messages.messages[0], std::string(f.output->filename) + ": Too many sections: " +
                                      std::to_string(f.output->section_count) + " (>= 65280)");

  // A dynamic symbol in a section numbered 0xff00 or more cannot be written.
  zob_section *far = f.out_section(".far", SEC_ALLOC);
  far->output_section = far;
  // Set by hand, which spares the test from creating that many sections.
  zob_elf_section_data(far)->this_idx = 0xff10;
  zob_elf_link_entry *h = f.defined("in_far", far);
  h->defined_by_object = true;
  h->dynamic_index = 1;
  messages.messages.clear();
  EXPECT_FALSE(f.out(h));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].find("Too many sections"), std::string::npos);

  // The library's reserved indexes are not section numbers.
  zob_link_common common{2, &zob_com_section};
  zob_elf_link_entry *c = f.entry("common_one");
  c->seen_outside_elf = false;
  c->base.kind = ZOB_LSYM_COMMON;
  // The 2 is a power: a common symbol's value is its alignment, 1 << 2 = 4. Its section index
  // 0xfff2 is above 0xff00 too, but it is a reserved index and must pass the check that stopped
  // 0xff10.
  c->base.u.common.info = &common;
  c->defined_by_object = true;
  c->dynamic_index = 2;
  messages.messages.clear();
  EXPECT_TRUE(f.out(c));
  EXPECT_TRUE(messages.messages.empty());
  EXPECT_EQ(f.dynamic(2).shndx, 0xfff2);
  EXPECT_EQ(f.dynamic(2).value, 4u);
}

TEST(ExtsymOutput, FlushWritesTheBuffer) {
  extsym_fixture f;
  // With room for two, "a" and "b" go out as 2 * 16 = 32 bytes and "c" stays buffered. The flush
  // at the end writes its 16 bytes and brings the table to 48. The symbol count includes buffered
  // symbols, so it is 3 even before that.
  f.state.symbol_capacity = 2;
  zob_elf_info(f.output)->symtab_hdr.sh_offset = 64;
  for (const char *name : {"a", "b", "c"}) f.defined(name, f.text)->defined_by_object = true;
  for (const char *name : {"a", "b", "c"}) ASSERT_TRUE(f.out(f.entry(name)));
  EXPECT_EQ(f.state.buffered_symbols, 1u);
  EXPECT_EQ(zob_elf_info(f.output)->symtab_hdr.sh_size, 32u);
  EXPECT_EQ(f.output->symbol_count, 3u);
  ASSERT_TRUE(_zob_elf_flush_output_symbols(&f.state, &zob_elf32_class_ops));
  EXPECT_EQ(f.state.buffered_symbols, 0u);
  EXPECT_EQ(zob_elf_info(f.output)->symtab_hdr.sh_size, 48u);
}

}  // namespace
