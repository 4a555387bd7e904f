// Demangling: the one front door that turns compiler-encoded symbol names
// into readable declarations, the demangling styles and their settings.
#pragma once

#include <cstdint>

// Option bits, passed by value to every demangling operation.
using demangle_options = uint32_t;

constexpr demangle_options DEMANGLE_PARAMS = 0x1;       // print parameter lists
constexpr demangle_options DEMANGLE_ANSI = 0x2;         // older scheme: qualifiers, short operator codes
constexpr demangle_options DEMANGLE_JAVA = 0x4;         // Java-language output
constexpr demangle_options DEMANGLE_VERBOSE = 0x8;      // standard abbreviations in full
constexpr demangle_options DEMANGLE_TYPES = 0x10;       // accept a bare type encoding
constexpr demangle_options DEMANGLE_RETURN_LAST = 0x20; // return type after the parameters
constexpr demangle_options DEMANGLE_RETURN_DROP = 0x40; // no return type
// The style bits 0x100..0x8000 and the java bit.
constexpr demangle_options DEMANGLE_STYLE_MASK = 0xff04;

// A style is a set of the style bits; 0 is "no such style".
enum demangle_style : int32_t {
  DEMANGLE_STYLE_UNKNOWN = 0,
  DEMANGLE_STYLE_NONE = -1,
  DEMANGLE_STYLE_AUTO = 0x100,
  DEMANGLE_STYLE_WOX = 0x200,
  DEMANGLE_STYLE_LUCID = 0x400,
  DEMANGLE_STYLE_ARM = 0x800,
  DEMANGLE_STYLE_HP = 0x1000,
  DEMANGLE_STYLE_EDG = 0x2000,
  DEMANGLE_STYLE_WOX_V3 = 0x4000,
  DEMANGLE_STYLE_JAVA = 0x4,
  DEMANGLE_STYLE_QADA = 0x8000,
};

struct demangle_style_row {
  const char *name;
  demangle_style style;
  const char *description;
};

// The styles by their command-line names, ended by a row {null, 0, null}.
extern const demangle_style_row demangle_style_table[];

// Process-wide settings, fixed while the command line is read.
struct demangle_settings {
  demangle_style style;  // the current style, initially auto
  char markers[4];       // separator markers of the older encodings, "$.$"
};
extern demangle_settings demangle_current;

// The readable form of a mangled name as a new text the caller frees with
// free(), or null when no style tried could decode it.
char *demangle_symbol(const char *mangled, demangle_options options);

// Makes a style current and returns it; 0 (and no change) for a value that
// is not a style of the table.
demangle_style demangle_set_style(demangle_style style);

// The style of a table name (exact, case-sensitive), or 0.
demangle_style demangle_style_by_name(const char *name);

// Replaces the first marker character.
void demangle_set_marker(char marker);

// The Itanium demangler and its component-tree interface.
#include "utility/demangle/itanium_demangle.h"
