// The module-definition file written with --output-def.
#include <cstdlib>
#include <cstring>

#include "quarrix/impforge/impforge.h"
#include "quarrix/impforge/impforge_backend.h"
#include "utility/demangle/demangle.h"

namespace {

// A name the scanner would not read back as that one name goes in quotes.
void write_name(FILE *out, const char *name) {
  if (def_reads_as_word(name))
    std::fputs(name, out);
  else if (std::strchr(name, '"') == nullptr)
    std::fprintf(out, "\"%s\"", name);
  else
    std::fprintf(out, "'%s'", name);
}

// The keywords go in the order the export line takes them.
void write_export_line(FILE *out, const def_export *e) {
  char *demangled = demangle_symbol(e->internal_name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  if (demangled != nullptr) {
    std::fprintf(out, ";\t%s\n", demangled);
    std::free(demangled);
  }
  std::fputc('\t', out);
  write_name(out, e->name);
  if (std::strcmp(e->name, e->internal_name) != 0) {
    std::fputs(" = ", out);
    write_name(out, e->internal_name);
  }
  // No free ordinal was left for it: a number would not read back.
  if (e->ordinal >= 0) std::fprintf(out, " @ %d", e->ordinal);
  std::fprintf(out, "%s%s%s%s", e->noname ? " NONAME" : "", e->constant ? " CONSTANT" : "",
               e->data ? " DATA" : "", e->is_private ? " PRIVATE" : "");
  if (e->its_name != nullptr) {
    std::fputs(" ==", out);
    write_name(out, e->its_name);
  }
  std::fputc('\n', out);
}

}  // namespace

void write_def_output() {
  FILE *out = impforge.output_def;
  builder_note("Adding exports to output file");
  std::fputc(';', out);
  // Control characters are escaped: a line break would end the comment.
  for (int i = 0; i < impforge.received_argc; i++)
    std::fprintf(out, " %s", asm_echo_argument(impforge.received_argv[i]).c_str());
  std::fputs("\nEXPORTS\n", out);
  def_export *e = impforge.exports;
  for (int i = 0; i < impforge.export_count && e != nullptr; i++, e = e->next) write_export_line(out, e);
  builder_note("Added exports to output file");
  std::fflush(out);
}
