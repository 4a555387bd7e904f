// Sections: ids, creation with and without duplicates, lookup, unique names,
// the special sections, and contents access with its bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixtures.h"

namespace {

using testsupport::scratch_dir;

// Fails each time with a fixed error code, so a test can check that the creator returns null and
// passes the hook's own error on unchanged.
bool refuse_section(zob *, zob_section *) {
  zob_set_error(zob_err_out_of_memory);
  return false;
}

// Copies the real vector and swaps one hook, so a refused section differs from a normal one in
// nothing but the hook's answer.
constexpr zob_target refusing_target() {
  zob_target t = zob_pe_i386_vec;
  t.section_created = refuse_section;
  return t;
}
// Needs static storage because an open descriptor keeps a plain pointer to its target.
const zob_target refusing = refusing_target();

// Ids come from a counter shared by the whole process, so the exact values 16, 17 and 18 hold only
// where no section was made before. The child process gives that fresh start whatever tests ran
// earlier.
TEST(SectionIds, StartAt16AndAFailedHookUsesNone) {
  run_in_child([] {
    scratch_dir dir;
    zob_holder a(open_bytes(dir, "a", "0123456789", "pe-i386"));
    zob_section *text = zob_section_create(a, ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->id, 16);
    EXPECT_EQ(text->index, 0);

    // The swap is made on the open file, after .text was created normally, so the refusal hits a
    // file that already has one section.
    a->target = &refusing;
    EXPECT_EQ(zob_section_create(a, ".data"), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_out_of_memory);
    EXPECT_EQ(a->section_count, 1u);
    // The refused name is no section.
    EXPECT_EQ(zob_section_by_name(a, ".data"), nullptr);
    a->target = &zob_pe_i386_vec;

    // The same name must work after the refusal. A leftover entry in the name table would make
    // this call return null as a duplicate.
    zob_section *data = zob_section_create(a, ".data");
    ASSERT_NE(data, nullptr);
    // 17 follows 16 directly, so the refused attempt used up neither an id nor an index.
    EXPECT_EQ(data->id, 17);
    EXPECT_EQ(data->index, 1);
    EXPECT_EQ(zob_section_by_name(a, ".data"), data);

    // Ids run on over all files of the process.
    zob_holder b(open_bytes(dir, "b", "x", "pe-i386"));
    zob_section *other = zob_section_create(b, ".text");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->id, 18);
    // The index counts within one file and starts again at 0, while the id went on from 17 to 18.
    EXPECT_EQ(other->index, 0);
  });
}

TEST(Sections, ListOwnerAndSectionSymbol) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
  // Three different creating calls are used on purpose: all of them must append to the same list,
  // in call order.
  zob_section *s1 = zob_section_create_with_flags(a, ".text", SEC_CODE | SEC_CONTENTS);
  zob_section *s2 = zob_section_create(a, ".data");
  zob_section *s3 = zob_section_get_or_create(a, ".bss");
  ASSERT_TRUE(s1 && s2 && s3);
  EXPECT_EQ(a->sections, s1);
  EXPECT_EQ(a->last_section, s3);
  EXPECT_EQ(s1->next, s2);
  EXPECT_EQ(s3->prev, s2);
  EXPECT_EQ(s1->prev, nullptr);
  EXPECT_EQ(a->section_count, 3u);
  EXPECT_EQ(s1->flags, SEC_CODE | SEC_CONTENTS);
  EXPECT_EQ(s2->owner, a.descriptor);

  // Creation also makes a symbol for the section, with the section's name, value 0 and the same
  // owner.
  ASSERT_NE(s1->symbol, nullptr);
  EXPECT_STREQ(s1->symbol->name, ".text");
  EXPECT_EQ(s1->symbol->flags, SYM_SECTION_SYM);
  EXPECT_EQ(s1->symbol->section, s1);
  EXPECT_EQ(s1->symbol->value, 0u);
  EXPECT_EQ(s1->symbol->owner, a.descriptor);
  // The slot holds the address of the symbol field inside this very record, so a section copied by
  // value would still point at the field of the old one.
  EXPECT_EQ(s1->symbol_slot, &s1->symbol);

  std::vector<std::string> seen;
  // The callback is a plain function pointer, which a lambda can become only without captures. The
  // vector therefore travels through the void pointer, and the cast must name exactly the type
  // passed as the last argument.
  zob_map_over_sections(
      a, [](zob *, zob_section *s, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(s->name);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{".text", ".data", ".bss"}));

  auto is_data = [](zob *, zob_section *s, void *) { return std::strcmp(s->name, ".data") == 0; };
  EXPECT_EQ(zob_section_find_if(a, is_data, nullptr), s2);
}

TEST(Sections, DuplicateNames) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
  zob_section *first = zob_section_get_or_create(a, ".text");
  ASSERT_NE(first, nullptr);
  // An existing name yields the record already there, where zob_section_create below returns null
  // for the same name.
  EXPECT_EQ(zob_section_get_or_create(a, ".text"), first);
  // The error code stays set between calls, so it is cleared first. Otherwise the check after the
  // refusal could see an older value.
  zob_set_error(zob_err_ok);
  EXPECT_EQ(zob_section_create(a, ".text"), nullptr);
  EXPECT_EQ(zob_get_error(), zob_err_ok);  // no error, just no new section

  zob_section *second = zob_section_create_dup(a, ".text");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(zob_section_next_same_name(first), second);
  EXPECT_EQ(zob_section_next_same_name(second), nullptr);
  // A third goes right after the first.
  zob_section *third = zob_section_create_dup_with_flags(a, ".text", SEC_DATA);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->flags, SEC_DATA);
  // The chain of equal names now runs first, third, second: a new duplicate is put in behind the
  // first one, not at the end. Lookup by name keeps returning the first.
  EXPECT_EQ(zob_section_next_same_name(first), third);
  EXPECT_EQ(zob_section_next_same_name(third), second);
  EXPECT_EQ(zob_section_by_name(a, ".text"), first);
  EXPECT_EQ(a->section_count, 3u);
  // The file's own list is still in creation order, so the third section is last here although it
  // comes before the second in the name chain.
  EXPECT_EQ(a->last_section, third);

  // A dup of a new name is just a new section.
  zob_section *fresh = zob_section_create_dup(a, ".fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(zob_section_by_name(a, ".fresh"), fresh);

  // Enough sections to make the table grow keep the duplicates in order.
  std::vector<std::string> names;
  // With the four sections above this makes 44 names in one table. The chain first, third, second
  // is then checked again, since moving entries to a larger table could reverse or split it.
  for (int i = 0; i < 40; ++i) names.push_back(".s" + std::to_string(i));
  for (const std::string &n : names) ASSERT_NE(zob_section_create(a, n.c_str()), nullptr);
  EXPECT_EQ(zob_section_by_name(a, ".text"), first);
  EXPECT_EQ(zob_section_next_same_name(first), third);
  EXPECT_EQ(zob_section_next_same_name(third), second);
  EXPECT_STREQ(zob_section_by_name(a, ".s39")->name, ".s39");
}

TEST(Sections, LookupByPredicateAndLinkerSections) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
  zob_section *plain = zob_section_create(a, ".got");
  // The plain .got comes first in the name chain, so the linker lookup has to pass it and go on to
  // the duplicate that carries the flag.
  zob_section *made = zob_section_create_dup_with_flags(a, ".got", SEC_MADE_BY_LINKER);
  ASSERT_TRUE(plain && made);
  EXPECT_EQ(zob_linker_section_by_name(a, ".got"), made);
  EXPECT_EQ(zob_linker_section_by_name(a, ".plt"), nullptr);
  auto none = [](zob *, zob_section *, void *) { return false; };
  // Null has two causes here: the predicate turns down both .got sections, while .nothing has no
  // section to offer it.
  EXPECT_EQ(zob_section_by_name_if(a, ".got", none, nullptr), nullptr);
  EXPECT_EQ(zob_section_by_name_if(a, ".nothing", none, nullptr), nullptr);
}

TEST(Sections, Rename) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
  zob_section *s = zob_section_create(a, ".text");
  ASSERT_NE(s, nullptr);
  // Renaming has to update the name lookup as well as the record: the old name must stop matching
  // and the new one must find the same section.
  zob_section_rename(a, s, ".code");
  EXPECT_STREQ(s->name, ".code");
  EXPECT_EQ(zob_section_by_name(a, ".text"), nullptr);
  EXPECT_EQ(zob_section_by_name(a, ".code"), s);
}

TEST(Sections, UniqueNames) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
  ASSERT_NE(zob_section_create(a, ".text"), nullptr);
  ASSERT_NE(zob_section_create(a, ".text.1"), nullptr);
  // The counter is both input and output. The search starts at 1, finds .text.1 taken, returns
  // .text.2 and leaves 3 as the number to try next.
  int counter = 1;
  char *name = zob_get_unique_section_name(a, ".text", &counter);
  EXPECT_STREQ(name, ".text.2");
  EXPECT_EQ(counter, 3);
  // The name is a heap string that belongs to the caller, who releases it with free.
  std::free(name);
  // The result is .text.2 again, because the earlier call returned a string and created no section
  // of that name.
  name = zob_get_unique_section_name(a, ".text", nullptr);
  EXPECT_STREQ(name, ".text.2");
  std::free(name);
  // The search starts at the number given and does not look for lower free ones: .text.2 is still
  // unused, yet 7 is taken and 8 is left.
  counter = 7;
  name = zob_get_unique_section_name(a, ".text", &counter);
  EXPECT_STREQ(name, ".text.7");
  EXPECT_EQ(counter, 8);
  std::free(name);
}

TEST(SectionsDeath, UniqueNameCounterPastTheLimit) {
  // The block runs in a child process and has to end it with exit code 1 and this message on
  // stderr. The number in the message is matched literally, so a change to the reported line must
  // be repeated here.
  EXPECT_EXIT(
      {
        scratch_dir dir;
        zob *a = open_bytes(dir, "a", "", "pe-i386");
        int counter = 1000000;
        zob_get_unique_section_name(a, ".text", &counter);
      },
      ::testing::ExitedWithCode(1), "internal error, aborting at zob/section line 1009");
}

TEST(Sections, SpecialSectionsAreSharedAndStatic) {
  scratch_dir dir;
  // Saved before any file is open, to be compared once the file in the inner scope has been
  // closed.
  zob_symbol *abs_symbol = zob_abs_section.symbol;
  {
    zob_holder a(open_bytes(dir, "a", "", "pe-i386"));
    // The four reserved names lead to records shared by all files, so nothing is added to this
    // file and its section count stays 0.
    EXPECT_EQ(zob_section_get_or_create(a, "*ABS*"), &zob_abs_section);
    EXPECT_EQ(zob_section_get_or_create(a, "*COM*"), &zob_com_section);
    EXPECT_EQ(zob_section_get_or_create(a, "*UND*"), &zob_und_section);
    EXPECT_EQ(zob_section_get_or_create(a, "*IND*"), &zob_ind_section);
    // Plain creation refuses a reserved name, just as it refuses a duplicate.
    EXPECT_EQ(zob_section_create(a, "*UND*"), nullptr);
    EXPECT_EQ(a->section_count, 0u);
    EXPECT_EQ(zob_section_next_same_name(&zob_abs_section), nullptr);
    // Renaming a shared record has to do nothing, since the new name would show up in every open
    // file.
    zob_section_rename(a, &zob_abs_section, "mine");
    EXPECT_STREQ(zob_abs_section.name, "*ABS*");
  }
  // Closing the file left the shared records as they were.
  EXPECT_EQ(zob_abs_section.symbol, abs_symbol);
  // The special sections hold the fixed ids 0 to 3, well below the 16 at which ordinary sections
  // begin.
  struct row {
    zob_section *section;
    const char *name;
    int id;
    uint32_t flags;
  } rows[] = {{&zob_com_section, "*COM*", 0, SEC_COMMON_SYMBOLS},
              {&zob_und_section, "*UND*", 1, 0},
              {&zob_abs_section, "*ABS*", 2, 0},
              {&zob_ind_section, "*IND*", 3, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.section->name, r.name);
    EXPECT_EQ(r.section->id, r.id);
    EXPECT_EQ(r.section->flags, r.flags);
    EXPECT_EQ(r.section->owner, nullptr);
    // A special section is its own output section and has no owner, so code that reads the owner
    // must expect null here.
    EXPECT_EQ(r.section->output_section, r.section);
    ASSERT_NE(r.section->symbol, nullptr);
    EXPECT_STREQ(r.section->symbol->name, r.name);
    EXPECT_EQ(r.section->symbol->flags, SYM_SECTION_SYM);
    EXPECT_EQ(r.section->symbol->section, r.section);
    EXPECT_EQ(r.section->symbol->owner, nullptr);
    EXPECT_EQ(r.section->symbol_slot, &r.section->symbol);
  }
}

// Bytes 0-3 are a header, the section's 8 bytes follow.
constexpr std::string_view file_bytes = "HDR.abcdefgh";

// Places an 8-byte section at file offset 4, so that it covers "abcdefgh". Null is passed on when
// creation fails, and the callers assert on it before use.
zob_section *data_section(zob *descriptor, uint32_t flags = SEC_CONTENTS) {
  zob_section *s = zob_section_create_with_flags(descriptor, ".data", flags);
  if (s != nullptr) {
    s->file_position = 4;
    s->size = 8;
  }
  return s;
}

TEST(SectionContents, Bounds) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", file_bytes, "pe-i386"));
  zob_section *s = data_section(a);
  ASSERT_NE(s, nullptr);
  char buffer[16] = {};
  EXPECT_TRUE(zob_section_get_contents(a, s, buffer, 0, 8));
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  // Offset 6 counts from the start of the section, so this reads file bytes 10 and 11.
  EXPECT_TRUE(zob_section_get_contents(a, s, buffer, 6, 2));
  EXPECT_EQ(std::string(buffer, 2), "gh");

  // With a size of 8, reading 0 bytes at offset 8 is allowed, but offset 9 fails even for 0 bytes.
  // The last rows target overflow: 1 + UINT64_MAX wraps to 0, which a simple test of the sum
  // against the size would accept.
  struct row {
    int64_t offset;
    uint64_t count;
    bool ok;
  } rows[] = {
      {8, 0, true},           {8, 1, false},        {9, 0, false}, {0, 9, false},
      {-1, 1, false},         {1, UINT64_MAX, false}, {INT64_MAX, 2, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.offset << "+" << r.count);
    zob_set_error(zob_err_ok);
    EXPECT_EQ(zob_section_get_contents(a, s, buffer, r.offset, r.count), r.ok);
    if (!r.ok) EXPECT_EQ(zob_get_error(), zob_err_bad_value);
  }

  // The input size is the raw size when there is one.
  s->raw_size = 4;
  // The size is still 8, so a count of 5 would fit it. The raw size of 4 is what makes this fail.
  EXPECT_FALSE(zob_section_get_contents(a, s, buffer, 0, 5));
  EXPECT_TRUE(zob_section_get_contents(a, s, buffer, 0, 4));
}

TEST(SectionContents, ConstructorsAndSectionsWithoutContentsReadAsZeros) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", file_bytes, "pe-i386"));
  // This section has the contents flag and a position over real bytes, so zeros can come only from
  // the constructor flag taking precedence.
  zob_section *ctor = data_section(a, SEC_CONSTRUCTOR | SEC_CONTENTS);
  zob_section *bss = zob_section_create_with_flags(a, ".bss", SEC_ALLOC);
  ASSERT_TRUE(ctor && bss);
  bss->size = 4;
  // Position 0 holds "HDR.", which would show up in the buffer if the file were read despite the
  // missing contents flag.
  bss->file_position = 0;
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(zob_section_get_contents(a, ctor, buffer, 0, 8));
  EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
  // The first read left zeros behind, so the buffer is filled again to prove that the second read
  // writes its own.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(zob_section_get_contents(a, bss, buffer, 0, 4));
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST(SectionContents, HeldInMemory) {
  scratch_dir dir;
  zob_holder a(open_bytes(dir, "a", file_bytes, "pe-i386"));
  zob_section *s = data_section(a, SEC_CONTENTS | SEC_HELD_IN_MEMORY);
  ASSERT_NE(s, nullptr);
  char buffer[8];
  // The flag promises a buffer that was not supplied. The read fails and also drops the flag,
  // which is why it is set again below once the memory is attached.
  EXPECT_FALSE(zob_section_get_contents(a, s, buffer, 0, 8));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
  EXPECT_EQ(s->flags & SEC_HELD_IN_MEMORY, 0u);
  uint8_t memory[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
  s->contents = memory;
  s->flags |= SEC_HELD_IN_MEMORY;
  // Takes memory bytes 2 to 4. The file holds "cde" at that place, so "345" shows the buffer was
  // used.
  EXPECT_TRUE(zob_section_get_contents(a, s, buffer, 2, 3));
  EXPECT_EQ(std::string(buffer, 3), "345");
  // The array is destroyed before the holder closes the file, so the section must not still point
  // at it.
  s->contents = nullptr;
}

// "binary" for writing, storing contents at their file position.
constexpr zob_target writer_target() {
  zob_target t = zob_binary_vec;
  t.set_section_contents = _zob_generic_set_section_contents;
  return t;
}
const zob_target writer = writer_target();

TEST(SectionContents, SettingContents) {
  scratch_dir dir;
  std::string path = dir.file("out");
  {
    // The holder lives in an inner scope so that the file is closed before its bytes are read back
    // below.
    zob_holder w(zob_open_write(path.c_str(), "binary"));
    ASSERT_NE(w.descriptor, nullptr);
    w->target = &writer;
    ASSERT_TRUE(zob_set_format(w, zob_format_object));
    zob_section *none = zob_section_create(w, ".bss");
    zob_section *s = zob_section_create_with_flags(w, ".data", SEC_CONTENTS);
    ASSERT_TRUE(none && s);
    // The size has to be set now, because the first successful write freezes it.
    ASSERT_TRUE(zob_section_set_size(w, s, 4));
    // Without contents the range is not even looked at.
    EXPECT_FALSE(zob_section_set_contents(w, none, "ab", 1000, 2));
    EXPECT_EQ(zob_get_error(), zob_err_no_contents);
    EXPECT_FALSE(zob_section_set_contents(w, s, "abcde", 0, 5));
    EXPECT_EQ(zob_get_error(), zob_err_bad_value);
    // Both ends matter: offset 3 lies inside the 4 bytes, but 3 + 2 = 5 does not.
    EXPECT_FALSE(zob_section_set_contents(w, s, "ab", 3, 2));
    // Rejected writes must not count as started output, or they would block later changes to the
    // sections.
    EXPECT_FALSE(w->output_started);

    uint8_t memory[4] = {};
    s->contents = memory;
    s->flags |= SEC_HELD_IN_MEMORY;
    // With the section held in memory, one write has to reach two places: the buffer, checked
    // next, and the file, checked after closing.
    EXPECT_TRUE(zob_section_set_contents(w, s, "wxyz", 0, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(memory), 4), "wxyz");
    s->contents = nullptr;
    EXPECT_TRUE(w->output_started);
    // Once output has started the layout is fixed, so a new size and each of the ways to create a
    // section below are refused.
    EXPECT_FALSE(zob_section_set_size(w, s, 8));
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    EXPECT_EQ(zob_section_create(w, ".late"), nullptr);
    EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
    EXPECT_EQ(zob_section_get_or_create(w, ".late"), nullptr);
    EXPECT_EQ(zob_section_create_dup(w, ".data"), nullptr);
  }
  EXPECT_EQ(testsupport::read_file(path), "wxyz");

  // A file open for reading takes no contents.
  zob_holder r(open_bytes(dir, "r", file_bytes, "pe-i386"));
  zob_section *s = data_section(r);
  ASSERT_NE(s, nullptr);
  // The section has contents and the range is valid, so the read-only file is the one reason left
  // for the refusal.
  EXPECT_FALSE(zob_section_set_contents(r, s, "ab", 0, 2));
  EXPECT_EQ(zob_get_error(), zob_err_invalid_op);
}

TEST(Sections, GroupFillers) {
  // Both fillers give a constant answer without using their arguments, which is why null is fine
  // here.
  EXPECT_FALSE(_zob_generic_is_group_section(nullptr, nullptr));
  EXPECT_TRUE(_zob_generic_discard_group(nullptr, nullptr));
}

}  // namespace
