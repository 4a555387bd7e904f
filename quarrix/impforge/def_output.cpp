// The module-definition file written with --output-def.
#include <cstdlib>
#include <cstring>

#include "quarrix/impforge/impforge.h"
#include "utility/demangle/demangle.h"

namespace {

const char *quote_if_dotted(const char *name) { return std::strchr(name, '.') ? "\"" : ""; }

void write_export_line(FILE *out, const def_export *e) {
  char *demangled = demangle_symbol(e->internal_name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  if (demangled != nullptr) {
    std::fprintf(out, ";\t%s\n", demangled);
    std::free(demangled);
  }
  const char *q = quote_if_dotted(e->name);
  std::fprintf(out, "\t%s%s%s", q, e->name, q);
  if (std::strcmp(e->name, e->internal_name) != 0) {
    const char *iq = quote_if_dotted(e->internal_name);
    std::fprintf(out, " = %s%s%s", iq, e->internal_name, iq);
  }
  std::fprintf(out, " @ %d%s%s%s%s%s\n", e->ordinal, e->noname ? " NONAME" : "",
               e->is_private ? "PRIVATE " : "", e->data ? " DATA" : "",
               e->its_name != nullptr ? " ==" : "", e->its_name != nullptr ? e->its_name : "");
}

}  // namespace

void write_def_output() {
  FILE *out = impforge.output_def;
  builder_note("Adding exports to output file");
  std::fputc(';', out);
  for (int i = 0; i < impforge.received_argc; i++) std::fprintf(out, " %s", impforge.received_argv[i]);
  std::fputs("\nEXPORTS\n", out);
  def_export *e = impforge.exports;
  for (int i = 0; i < impforge.export_count && e != nullptr; i++, e = e->next) write_export_line(out, e);
  builder_note("Added exports to output file");
  std::fflush(out);
}
