// The import library: head and tail members assembled from source, one
// stub object per export, in one archive with a symbol map.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/file_replace/file_replace.h"
#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"
#include "zob/zob.h"

namespace {

// Builds an import library as an archive of a tail member, a head member and one stub per export
// that is not private. gen_lib_file drives it: head and tail are written as assembler text through
// a shared library_writer, assembled and reopened as objects, while stubs come from
// make_import_stub_object. The members are linked through next_in_archive, and closing the library
// comes before it is put in place and before the members are closed. process_exports must have run
// first, since the stubs follow impforge.name_order.
constexpr int alias_index_offset = 20000;

// Holds references to locals of gen_lib_file, so it must not outlive that call. The base copy has
// a null stream; assembled_member makes a copy with the real one for each source.
struct library_writer {
  FILE *f;
  const impforge_machine &m;
  const std::string &label;       // the library name made a symbol
  const std::string &head_label;
};

// One empty import table entry: 4 bytes, or two longs making 8 bytes for a 64-bit target.
void zero_entry(const library_writer &w) {
  std::fprintf(w.f, "\t%s\t0\n", w.m.long_directive);
  if (impforge.is_64bit) std::fprintf(w.f, "\t%s\t0\n", w.m.long_directive);
}

// Writes the 20-byte import descriptor, five 4-byte fields, and then the labels its table fields
// point to. The DLL name field refers to a symbol that write_tail defines, so head and tail must
// use the same label.
void write_normal_head(const library_writer &w) {
  const char *c = w.m.comment;
  const char *l = w.m.long_directive;
  std::fprintf(w.f, "%s IMAGE_IMPORT_DESCRIPTOR\n", c);
  std::fprintf(w.f, "\t.section\t.idata$2\n");
  std::fprintf(w.f, "\t%s\t%s\n", w.m.global_directive, w.head_label.c_str());
  std::fprintf(w.f, "%s:\n", w.head_label.c_str());
  std::fprintf(w.f, "\t.rva\thname\t%sPtr to image import by name list\n", c);
  std::fprintf(w.f, "\t%sthis should be the timestamp, but NT sometimes\n", c);
  std::fprintf(w.f, "\t%sdoesn't load DLLs when this is set.\n", c);
  std::fprintf(w.f, "\t%s\t0\t%s loaded time\n", l, c);
  std::fprintf(w.f, "\t%s\t0\t%s Forwarder chain\n", l, c);
  std::fprintf(w.f, "\t.rva\t__%s_iname\t%s imported dll's name\n", w.label.c_str(), c);
  std::fprintf(w.f, "\t.rva\tfthunk\t%s pointer to firstthunk\n", c);
  std::fprintf(w.f, "%sStuff for compatibility\n", c);
  if (!impforge.no_idata5) {
    std::fprintf(w.f, "\t.section\t.idata$5\n");
    // The zero entry goes before the label, so the descriptor still points at the first real
    // entry.
    if (impforge.nul_prefixed_tables) zero_entry(w);
    std::fprintf(w.f, "fthunk:\n");
  }
  if (!impforge.no_idata4) {
    std::fprintf(w.f, "\t.section\t.idata$4\n");
    if (impforge.nul_prefixed_tables) zero_entry(w);
    std::fprintf(w.f, "hname:\n");
  }
}

void write_delay_head(const library_writer &w) {
  const char *c = w.m.comment;
  const char *l = w.m.long_directive;
  const char *label = w.label.c_str();
  std::fprintf(w.f, "%s Import trampoline\n", c);
  std::fprintf(w.f, "\t.section\t.text\n");
  std::fprintf(w.f, "\t%s\t%s\n", w.m.global_directive, w.head_label.c_str());
  std::fprintf(w.f, "%s:\n", w.head_label.c_str());
  // The machine row's text is itself the format, so it may take only string conversions that the
  // single label can fill, and a literal percent sign in it must be doubled.
  std::fprintf(w.f, w.m.trampoline, label);
  std::fprintf(w.f, "\n%s DELAY_IMPORT_DESCRIPTOR\n", c);
  std::fprintf(w.f, ".section\t.text$2\n");
  std::fprintf(w.f, "%s __DELAY_IMPORT_DESCRIPTOR_%s\n", w.m.global_directive, label);
  std::fprintf(w.f, "__DELAY_IMPORT_DESCRIPTOR_%s:\n", label);
  // Eight 4-byte fields start here, 32 bytes in all. The attribute value 1 marks the descriptor's
  // addresses as image-relative, which matches the .rva directives below.
  std::fprintf(w.f, "\t%s 1\t%s grAttrs\n", l, c);
  std::fprintf(w.f, "\t.rva\t__%s_iname\t%s rvaDLLName\n", label, c);
  std::fprintf(w.f, "\t.rva\t__DLL_HANDLE_%s\t%s rvaHmod\n", label, c);
  std::fprintf(w.f, "\t.rva\t__IAT_%s\t%s rvaIAT\n", label, c);
  std::fprintf(w.f, "\t.rva\t__INT_%s\t%s rvaINT\n", label, c);
  std::fprintf(w.f, "\t%s\t0\t%s rvaBoundIAT\n", l, c);
  std::fprintf(w.f, "\t%s\t0\t%s rvaUnloadIAT\n", l, c);
  std::fprintf(w.f, "\t%s\t0\t%s dwTimeStamp\n", l, c);
  std::fprintf(w.f, "\n.section .data\n");
  std::fprintf(w.f, "__DLL_HANDLE_%s:\n", label);
  std::fprintf(w.f, "\t%s\t0\t%s Handle\n", l, c);
  // The handle is pointer-sized, so a 64-bit target needs a second long.
  if (impforge.is_64bit) std::fprintf(w.f, "\t%s\t0\n", l);
  std::fprintf(w.f, "\n");
  std::fprintf(w.f, "%sStuff for compatibility\n", c);
  if (!impforge.no_idata5) {
    std::fprintf(w.f, "\t.section\t.idata$5\n");
    zero_entry(w);
    std::fprintf(w.f, "__IAT_%s:\n", label);
  }
  if (!impforge.no_idata4) {
    std::fprintf(w.f, "\t.section\t.idata$4\n");
    zero_entry(w);
    std::fprintf(w.f, "\t.section\t.idata$4\n");
    std::fprintf(w.f, "__INT_%s:\n", label);
  }
  std::fprintf(w.f, "\t.section\t.idata$2\n");
}

// Closes the tables the head opened with a zero entry each, under the same two switches as the
// head. The DLL name goes in .idata$7, the section identify mode reads for this program's own
// libraries.
void write_tail(const library_writer &w) {
  if (!impforge.no_idata4) {
    std::fprintf(w.f, "\t.section\t.idata$4\n");
    zero_entry(w);
  }
  if (!impforge.no_idata5) {
    std::fprintf(w.f, "\t.section\t.idata$5\n");
    zero_entry(w);
  }
  std::fprintf(w.f, "\t.section\t.idata$7\n");
  std::fprintf(w.f, "\t%s\t__%s_iname\n", w.m.global_directive, w.label.c_str());
  std::fprintf(w.f, "__%s_iname:\t%s\t\"%s\"\n", w.label.c_str(), w.m.asciz_directive, impforge.dll_name);
}

// Writes a source, assembles it and opens the object.
zob *assembled_member(const library_writer &base, const char *source_format, const char *object_format,
                      const char *what, void (*write)(const library_writer &)) {
  FILE *f = open_temp_source(source_format);
  // Asked for only after the file is created, because a name clash during creation can change the
  // name.
  const char *source = temp_file_name(source_format);
  if (f == nullptr) tool_fatal("failed to open temporary %s file: %s", what, source);
  errno = 0;
  write(library_writer{f, base.m, base.label, base.head_label});
  close_temp_source(f, source);
  // The object's name is taken before the assembler writes it.
  int fd = create_temp_file(object_format);
  const char *object = temp_file_name(object_format);
  if (fd < 0) tool_fatal("failed to open temporary %s file: %s", what, object);
  // Only the reserved name is needed; the assembler opens the file by that name itself.
  close(fd);
  assemble_source(source, object);
  zob *member = zob_open_read(object, nullptr);
  // The object's name was taken empty: a failed assembler leaves it so.
  if (member == nullptr || !zob_recognize(member, zob_format_object))
    tool_fatal("failed to open temporary %s file: %s: %s", what, object, zob_error_message(zob_get_error()));
  return member;
}

// The library is written beside its name and replaces it only when whole,
// so a failed run leaves an old library as it was.
zob *open_library_temporary(const char *library_name, const char *target) {
  // On this path library_temporary stays null, which put_library_in_place takes to mean that there
  // is nothing to move.
  if (writes_directly(library_name)) {
    zob *library = zob_open_write(library_name, target);
    if (library == nullptr)
      tool_fatal("Can't create .lib file: %s: %s", library_name, zob_error_message(zob_get_error()));
    return library;
  }
  impforge.library_temporary = tool_make_temp_file_name(library_name);
  if (impforge.library_temporary == nullptr)
    tool_fatal("Can't create .lib file: %s: %s", library_name, error_text(errno));
  zob *library = zob_open_write(impforge.library_temporary, target);
  if (library == nullptr)
    tool_fatal("Can't create .lib file: %s: %s", library_name, zob_error_message(zob_get_error()));
  return library;
}

void put_library_in_place(const char *library_name) {
  if (impforge.library_temporary == nullptr) return;  // written directly
  if (put_output_in_place(&impforge.library_temporary, library_name) != 0) exit_with_cleanup(1);
}

// The name is dropped from the list of made files even when the removal fails, after that has been
// reported.
void remove_stub(int index) {
  const char *name = stub_file_name(index);
  if (unlink(name) != 0) tool_nonfatal("cannot delete %s: %s", name, error_text(errno));
  tool_forget_made(name);
}

}  // namespace

void gen_lib_file(int delay) {
  const impforge_machine &m = impforge_machine_table[impforge.machine];
  const char *library_name = impforge.imp_name;
  if (impforge.dll_name == nullptr)
    tool_fatal("Error, no DLL name for %s: give --dllname or a LIBRARY statement", library_name);
  check_assembler_names();
  zob *library = open_library_temporary(library_name, m.object_target);
  builder_note("Creating library file: %s", library_name);
  zob_set_format(library, zob_format_archive);
  library->has_symbol_map = true;
  library->is_thin_archive = false;

  // The whole path becomes the label, each byte other than an ASCII letter or digit turning into
  // an underscore: "out/libfoo.a" gives "out_libfoo_a" and the head label "_head_out_libfoo_a".
  // Names differing only in such bytes get the same label.
  std::string label = library_name;
  for (char &c : label)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  char *head = prefixed_label(delay ? "__tailMerge_" : "_head_", label.c_str());
  std::string head_label = head;
  std::free(head);

  library_writer base{nullptr, m, label, head_label};
  zob *head_object = assembled_member(base, "%sh.s", "%sh.o", "head", delay ? write_delay_head : write_normal_head);
  zob *tail_object = assembled_member(base, "%st.s", "%st.o", "tail", write_tail);

  zob *chain = nullptr;
  std::vector<int> stub_indexes;
  // The index is the place in name_order, private exports included, so with the second of three
  // private the stubs are numbered 0 and 2.
  for (int i = 0; impforge.name_order[i] != nullptr; i++) {
    def_export *e = impforge.name_order[i];
    if (e->is_private) continue;
    zob *stub = make_import_stub_object(e, i, delay, head_label);
    // Each stub goes in front of the chain, so the archive holds them in reverse: exports 0 and 1
    // with aliases end up as 20001, 1, 20000, 0.
    stub->next_in_archive = chain;
    chain = stub;
    stub_indexes.push_back(i);
    if (impforge.ext_prefix_alias == nullptr) continue;
    // Alias stubs are numbered from 20000 up. Export 19999 still fits, with alias 39999, but a
    // plain stub numbered 20000 would share its number with the alias of export 0.
    if (!(i < alias_index_offset)) {
      std::fprintf(stderr, "%s: quarrix/impforge: gen_lib_file: Assertion `i < 20000' failed.\n",
                   tool_program_name);
      std::abort();
    }
    // A shallow copy: its texts still belong to the export, and only the new name is freed below.
    // import_name keeps the export's own name, so just the symbol name differs.
    def_export alias = *e;
    alias.name = imp_symbol_name(impforge.ext_prefix_alias, e->name);
    alias.import_name = e->name;
    zob *alias_stub = make_import_stub_object(&alias, i + alias_index_offset, delay, head_label);
    std::free(alias.name);
    alias_stub->next_in_archive = chain;
    chain = alias_stub;
    stub_indexes.push_back(i + alias_index_offset);
  }

  tail_object->next_in_archive = head_object;
  head_object->next_in_archive = chain;
  // Both this and the close are checked before the library is put in place, so a failure here
  // leaves an older library untouched when a temporary is in use.
  if (!zob_set_archive_first_member(library, tail_object)) tool_library_fatal("zob_set_archive_head");
  if (!zob_close(library)) tool_library_fatal(library_name);
  put_library_in_place(library_name);
  for (zob *member = tail_object; member != nullptr;) {
    // The link is read first, since the member must not be touched once closed.
    zob *next = member->next_in_archive;
    zob_close(member);
    member = next;
  }

  // dontdeltemps has levels: 0 removes these four files, 1 keeps them but removes the stubs below,
  // and a higher value keeps both.
  for (const char *format : {"%sh.o", "%sh.s", "%st.o", "%st.s"}) {
    if (impforge.dontdeltemps == 0) remove_temp_file(format);
    // A second library (-y beside -l) makes names of its own.
    forget_temp_name(format);
  }
  // Without -n the stubs were made in memory.  Newest first, so that each
  // is the first name the removal list holds.
  if (impforge.dontdeltemps == 1)
    for (auto it = stub_indexes.rbegin(); it != stub_indexes.rend(); ++it) remove_stub(*it);
  builder_note("Created lib file");
}
