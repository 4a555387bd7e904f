/*
 * Appends columns to the end of a line held in memory. Each numeric method notes where its column
 * starts, writes the digits there and lets pad_to fill the column to its width. symbol_label
 * starts with symbol_name, and both use the numeric methods for their figures. The settings in rw
 * choose between raw and demangled names, and a demangled name is stored in the symbol for later
 * lines.
 */
#include "profiler/report_line.h"

#include <charconv>
#include <cstdlib>

#include "utility/file_names.h"
#include "zob/zob_demangle.h"

namespace {

// The column is all text from `start` on, so earlier columns stay put. A value wider than `width`
// is kept whole: "42" in width 5 gets three blanks, "123456" none.
void pad_to(std::string &text, size_t start, int width, bool left) {
  size_t written = text.size() - start;
  if (width <= 0 || written >= static_cast<size_t>(width)) return;
  size_t pad = static_cast<size_t>(width) - written;
  if (left)
    text.append(pad, ' ');
  else
    text.insert(start, pad, ' ');
}

}  // namespace

void report_line::fixed(double value, int width, int precision) {
  char digits[64];
  size_t start = text.size();
  auto [end, status] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
  if (status == std::errc()) {
    text.append(digits, end);
  } else {
    // Too many digits for the buffer: only huge values get here.
    int length = snprintf(nullptr, 0, "%.*f", precision, value);
    // The extra byte holds the terminator snprintf writes; pop_back drops it again.
    std::string wide(static_cast<size_t>(length) + 1, '\0');
    snprintf(wide.data(), wide.size(), "%.*f", precision, value);
    wide.pop_back();
    text += wide;
  }
  pad_to(text, start, width, false);
}

void report_line::count(unsigned long value, int width, bool left) {
  // A 64-bit value has at most 20 digits, so the conversion cannot fail for lack of room.
  char digits[24];
  size_t start = text.size();
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
  pad_to(text, start, width, left);
}

void report_line::number(long value, int width) {
  char digits[24];
  size_t start = text.size();
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
  pad_to(text, start, width, false);
}

int report_line::symbol_name(const profile_symbol *symbol) {
  if (symbol->name == nullptr) return 0;
  size_t start = text.size();
  if (rw.traditional || !rw.demangle) {
    add(symbol->name);
  } else {
    if (symbol->shown_name == nullptr) {
      zob *owner = (symbol->flags & SYMF_DEBUG_NAME) != 0 ? nullptr : image.descriptor;
      char *demangled = zob_demangle_symbol(owner, symbol->name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
      // A name that does not demangle is stored as it is, so it is not tried again.
      symbol->shown_name = demangled != nullptr ? keep_name(demangled) : symbol->name;
      free(demangled);
    }
    add(symbol->shown_name);
  }
  if (rw.line_granularity && symbol->file != nullptr) {
    const char *file = symbol->file->name;
    if (!rw.print_full_path) file = file_base_name(file);
    add(" (");
    add(file);
    add(":");
    number(symbol->line);
    add(" @ ");
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits,
                             static_cast<unsigned long>(symbol->address), 16).ptr;
    text.append(digits, end);
    add(")");
  }
  // Taken before the debug marks, so they do not count in the returned width; the file and line
  // do.
  int width = static_cast<int>(text.size() - start);
  if (debugging(DBG_CYCLES)) {
    add("{");
    number(symbol->top_order);
    add("} ");
  }
  if (debugging(DBG_PROPAGATE)) {
    fixed(100.0 * symbol->prop_fraction, 4, 0);
    add("% ");
  }
  return width;
}

void report_line::symbol_label(const profile_symbol *symbol) {
  symbol_name(symbol);
  if (symbol->cycle_number != 0) {
    add(" <cycle ");
    number(symbol->cycle_number);
    add(">");
  }
  if (symbol->index != 0) {
    add(symbol->print_flag ? " [" : " (");
    number(symbol->index);
    add(symbol->print_flag ? "]" : ")");
  }
}
