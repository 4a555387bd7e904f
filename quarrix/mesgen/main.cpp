// mesgen: compiles a message script into a C header, a resource script, one
// binary message table per language and, on request, a table of names.
#include <getopt.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarrix/mesgen/mesgen.h"
#include "quarrix/tools/tool_helpers.h"
#include "utility/argv.h"
#include "utility/checked_alloc.h"
#include "utility/file_names.h"

namespace {

// Each long option returns the letter of its short form, so the switch in parse_options handles
// both. A new option needs a row here, its letter in the getopt string and a line in usage_lines.
// The zero row ends the table.
constexpr option mesgen_option_table[] = {
    {"binprefix", no_argument, nullptr, 'b'},
    {"target", required_argument, nullptr, 'F'},
    {"extension", required_argument, nullptr, 'e'},
    {"headerdir", required_argument, nullptr, 'h'},
    {"rcdir", required_argument, nullptr, 'r'},
    {"verbose", no_argument, nullptr, 'v'},
    {"codepage_in", required_argument, nullptr, 'C'},
    {"codepage_out", required_argument, nullptr, 'O'},
    {"maxlength", required_argument, nullptr, 'm'},
    {"ascii_in", no_argument, nullptr, 'a'},
    {"ascii_out", no_argument, nullptr, 'A'},
    {"unicode_in", no_argument, nullptr, 'u'},
    {"unicode_out", no_argument, nullptr, 'U'},
    {"customflag", no_argument, nullptr, 'c'},
    {"decimal_values", no_argument, nullptr, 'd'},
    {"hresult_use", no_argument, nullptr, 'o'},
    {"nullterminate", no_argument, nullptr, 'n'},
    {"xdbg", required_argument, nullptr, 'x'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

struct usage_line {
  const char *forms;
  const char *description;
};

constexpr usage_line usage_lines[] = {
    {"-a --ascii_in", "Read input file as ASCII file"},
    {"-A --ascii_out", "Write binary messages as ASCII"},
    {"-b --binprefix", ".bin filename is prefixed by .mc filename_ for uniqueness."},
    {"-c --customflag", "Set custom flags for messages"},
    {"-C --codepage_in=<val>", "Set codepage when reading mc text file"},
    {"-d --decimal_values", "Print values to text files decimal"},
    {"-e --extension=<extension>", "Set header extension used on export header file"},
    {"-F --target <target>", "Specify output target for endianness."},
    {"-h --headerdir=<directory>", "Set the export directory for headers"},
    {"-u --unicode_in", "Read input file as UTF16 file"},
    {"-U --unicode_out", "Write binary messages as UFT16"},
    {"-m --maxlength=<val>", "Set the maximal allowed message length"},
    {"-n --nullterminate", "Automatic add a zero termination to strings"},
    {"-o --hresult_use", "Use HRESULT definition instead of status code definition"},
    {"-O --codepage_out=<val>", "Set codepage used for writing text file"},
    {"-r --rcdir=<directory>", "Set the export directory for rc files"},
    {"-x --xdbg=<directory>",
     "Where to create the .dbg C include file\n"
     "                               that maps message ID's to their symbolic name."},
    {"-H --help", "Print this help message"},
    {"-v --verbose", "Verbose - tells you what it's doing"},
    {"-V --version", "Print version information"},
};

[[noreturn]] void show_mesgen_usage(std::FILE *stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [input-file]\n", tool_program_name);
  std::fputs(" The options are:\n", stream);
  for (const usage_line &line : usage_lines) std::fprintf(stream, "  %-29s%s\n", line.forms, line.description);
  tool_list_supported_targets(tool_program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", tool_report_bugs_address);
  std::exit(status);
}

// Gives a directory that a file name can be appended to directly: an empty value becomes "./",
// backslashes become slashes and a closing slash is added if there is none. For example, out\inc
// becomes out/inc/.
const char *normalize_output_dir(const char *value) {
  if (*value == 0) return "./";
  size_t length = std::strlen(value);
  bool ends_in_separator = value[length - 1] == '/' || value[length - 1] == '\\';
  char *dir = static_cast<char *>(malloc_or_exit(length + 2));
  std::memcpy(dir, value, length + 1);
  if (!ends_in_separator) std::strcat(dir, "/");
  for (char *p = dir; *p != 0; p++)
    if (*p == '\\') *p = '/';
  return dir;
}

// Adds the leading dot when it is missing, so "hh" becomes ".hh". An empty value stays empty and
// gives a header without an extension.
const char *header_extension(const char *value) {
  if (*value == 0 || *value == '.') return value;
  return concat_strings(".", value, nullptr);
}

// Strips the directory, then cuts at the last dot: "src/app.v2.mc" gives "app.v2". Taking the name
// first keeps a dot in a directory from being the place of the cut.
const char *script_base_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != 0; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  char *base = strdup_or_exit(name);
  if (char *dot = std::strrchr(base, '.')) *dot = 0;
  return base;
}

// Reads base 10 only, so "0x4e4" gives 0, which check_codepages takes for no code page set.
uint32_t parse_number(const char *text) {
  return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

// Stores the options in mesgen and returns the index of the first argument that is not an option.
// For opposite switches such as -a and -u the last one given wins, since both set the same flag.
int parse_options(int argc, char **argv) {
  int c;
  while ((c = getopt_long(argc, argv, "C:F:O:h:e:m:r:x:aAbcdHunoUvV", mesgen_option_table,
                          nullptr)) != -1) {
    switch (c) {
      case 'b': mesgen.bin_prefix = true; break;
      case 'F': mesgen.target = optarg; break;
      case 'e': mesgen.header_extension = header_extension(optarg); break;
      case 'h': mesgen.header_dir = normalize_output_dir(optarg); break;
      case 'r': mesgen.rc_dir = normalize_output_dir(optarg); break;
      case 'v': mesgen.verbose = true; break;
      case 'C': mesgen.input_codepage = parse_number(optarg); break;
      case 'O': mesgen.output_codepage = parse_number(optarg); break;
      case 'm': mesgen.max_length = parse_number(optarg); break;
      case 'a': mesgen.input_utf16 = false; break;
      case 'A': mesgen.binary_utf16 = false; break;
      case 'u': mesgen.input_utf16 = true; break;
      case 'U': mesgen.binary_utf16 = true; break;
      case 'c': mesgen.custom_flag = true; break;
      case 'd': mesgen.decimal_values = true; break;
      case 'o': tool_fatal("option -o is not implemented until yet.\n");
      case 'n': mesgen.null_terminate = true; break;
      case 'x':
        // An empty value leaves dbg_dir null, and main then writes no .dbg file;
        // normalize_output_dir would have turned it into "./".
        if (*optarg != 0) mesgen.dbg_dir = normalize_output_dir(optarg);
        break;
      case 'V': tool_print_version("mesgen");
      case 'H': show_mesgen_usage(stdout, 0);
      default: show_mesgen_usage(stderr, 1);
    }
  }
  return optind;
}

// Has to run after parse_options, which sets mesgen.target, and before the outputs are written,
// since the byte order is stored in mesgen here. A target that cannot be resolved goes to
// tool_fatal.
void check_target() {
  bool big_endian = false;
  const char *architecture = nullptr;
  if (zob_target_info(mesgen.target, nullptr, &big_endian, nullptr, &architecture) == nullptr)
    tool_fatal("Can't detect target endianness and architecture.");
  if (architecture == nullptr) tool_fatal("Can't detect architecture.");
  mesgen.big_endian = big_endian;
  if (mesgen.verbose)
    std::fprintf(stderr, "// Default target is %s and it is %s endian.\n", architecture,
                 big_endian ? "big" : "little");
}

// Settles both code pages so that input_utf16 is true exactly when input_codepage is CP_UTF16, and
// neither page is left at 0. With -u and -C 1250 a warning is printed and 65002 wins; -C 65002
// alone turns input_utf16 on; with none of these options the input page becomes 1252.
void check_codepages() {
  if (mesgen.input_utf16) {
    if (mesgen.input_codepage != 0 && mesgen.input_codepage != CP_UTF16) {
      std::fprintf(stderr, "%s: warning: ", tool_program_name);
      std::fprintf(stderr, "A codepage was specified switch `%s' and UTF16.\n", "codepage_in");
      std::fputs("\tcodepage settings are ignored.\n", stderr);
    }
    mesgen.input_codepage = CP_UTF16;
  } else if (mesgen.input_codepage == CP_UTF16) {
    mesgen.input_utf16 = true;
  } else {
    // Zero is replaced before the check, because codepage_is_valid accepts it.
    if (mesgen.input_codepage == 0) mesgen.input_codepage = 1252;
    if (!codepage_is_valid(mesgen.input_codepage))
      tool_fatal("Code page 0x%x is unknown.", mesgen.input_codepage);
  }
  if (mesgen.output_codepage == 0) mesgen.output_codepage = 1252;
  if (!codepage_is_valid(mesgen.output_codepage))
    tool_fatal("Code page 0x%x is unknown.", mesgen.output_codepage);
  // codepage_is_valid also accepts CP_UTF16, so it has to be refused separately for text output.
  if (mesgen.output_codepage == CP_UTF16) tool_fatal("UTF16 is no valid text output code page.");
}

// The lexer ends at a zero: one with more text after it would drop that
// text, so it is refused where it stands.  Zeros at the very end are padding.
template <typename unit>
void refuse_inner_zero(const unit *text, size_t count) {
  size_t zero = 0;
  while (zero < count && text[zero] != 0) zero++;
  size_t rest = zero;
  while (rest < count && text[rest] == 0) rest++;
  if (rest == count) return;
  int line = 1;
  for (size_t i = 0; i < zero; i++)
    if (text[i] == '\n') line++;
  script_illegal_character(line, 0);
}

// Returns the whole script as zero-ended UTF-16 on the arena, so the caller does not free it; the
// raw bytes are heap memory and are released here. An empty file in UTF-16 mode gives a text of
// just the terminator.
unichar *read_script(const char *path) {
  std::FILE *stream = fopen_without_waiting(path, "rb");
  if (stream == nullptr) tool_fatal("unable to open file `%s' for input.\n", path);
  struct stat status;
  // The open stream is examined rather than the path, so the size belongs to the file being read.
  // Only a regular file is taken, as st_size sets how much is read.
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode))
    tool_fatal("unable to read contents of %s", path);
  size_t size = static_cast<size_t>(status.st_size);
  // Three zero bytes more, so that UTF-16 text always ends in a zero unit.
  char *bytes = static_cast<char *>(calloc_or_exit(size + 3, 1));
  if (std::fread(bytes, 1, size, stream) != size) tool_fatal("unable to read contents of %s", path);
  std::fclose(stream);
  if (mesgen.input_utf16) {
    if (size % 2 != 0) tool_fatal("input file does not seems to be UFT16.\n");
    // This has to come first: utf16_dup copies only up to the first zero and would hide what
    // follows.
    refuse_inner_zero(reinterpret_cast<const unichar *>(bytes), size / 2);
    unichar *text = utf16_dup(reinterpret_cast<unichar *>(bytes));
    free(bytes);
    return text;
  }
  refuse_inner_zero(bytes, size);
  unichar *text = nullptr;
  if (!to_utf16_alloc(nullptr, &text, bytes, mesgen.input_codepage))
    tool_fatal("Failed to convert input to UFT16\n");
  free(bytes);
  return text;
}

// qsort hands over pointers to the array's elements, which are pointers themselves, hence the
// double step. Entries are grouped by language id, then ordered by value. Values are compared, not
// subtracted, since an unsigned difference such as 0xc0000001 less 1 does not fit an int.
int compare_language_entries(const void *a, const void *b) {
  auto *x = *static_cast<message_language_entry *const *>(a);
  auto *y = *static_cast<message_language_entry *const *>(b);
  uint32_t xl = x->language->language->id, yl = y->language->language->id;
  if (xl != yl) return xl < yl ? -1 : 1;
  if (x->value != y->value) return x->value < y->value ? -1 : 1;
  return 0;
}

std::vector<message_language_entry *> sorted_entries() {
  std::vector<message_language_entry *> entries;
  for (message_node *node = message_nodes; node != nullptr; node = node->next)
    for (message_language_entry *e = node->entries; e != nullptr; e = e->next) entries.push_back(e);
  if (!entries.empty())
    std::qsort(entries.data(), entries.size(), sizeof entries[0], compare_language_entries);
  return entries;
}

void write_text_output(const char *dir, const char *extension,
                       void (*writer)(std::FILE *, message_language_entry **, size_t),
                       std::vector<message_language_entry *> &entries) {
  // dir already ends in a slash, from its default or from normalize_output_dir, so the parts
  // simply join.
  std::string path = std::string(dir) + mesgen.base_name + extension;
  std::FILE *stream = create_output_stream(dir, mesgen.base_name, extension);
  // Names the output for the error in text_for_ascii_output while the writer runs. It points into
  // path, so it is cleared before path goes away.
  mesgen_output_name = path.c_str();
  writer(stream, entries.data(), entries.size());
  mesgen_output_name = nullptr;
  // A write that failed part-way may have left the stream clean again.
  bool failed = std::ferror(stream) != 0;
  // fclose flushes what is still buffered, so its result counts as a write error too.
  if (std::fclose(stream) != 0) failed = true;
  if (failed) {
    remove_partial_output(path.c_str());
    tool_fatal("can't create %s file `%s' for output.\n", extension, path.c_str());
  }
}

void write_dbg(std::FILE *stream, message_language_entry **, size_t) { write_symbolic_name_table(stream); }

}  // namespace

int main(int argc, char **argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  tool_program_name = argv[0] != nullptr ? argv[0] : "mesgen";
  tool_check_output_at_exit(tool_program_name);
  tool_guard_made_files();
  // A run that fails leaves none of its outputs: a later build would take
  // them for up to date.
  exit_cleanup_hook = tool_remove_made;
  alloc_set_program_name(tool_program_name);
  // Response files may change argc and argv, so this comes before parse_options reads them.
  argv_expand_response_files(&argc, &argv);
  zob_library_init();
  tool_set_default_target();

  int first = parse_options(argc, argv);
  check_target();
  if (first >= argc) {
    std::fputs("Error: No input file was specified.\n", stderr);
    show_mesgen_usage(stderr, 1);
  }
  const char *input = argv[first];
  mesgen.base_name = script_base_name(input);
  set_script_file_name(input);
  // Needs the options parsed, and read_script needs its result: input_utf16 and input_codepage
  // decide how the bytes are read.
  check_codepages();
  if (mesgen.verbose) {
    std::fprintf(stderr, "// Input codepage: 0x%x\n", mesgen.input_codepage);
    std::fprintf(stderr, "// Output codepage: 0x%x\n", mesgen.output_codepage);
  }
  if (argc - first > 1) show_mesgen_usage(stderr, 1);

  set_script_input(read_script(input));
  // A nonzero result with input left runs the parser again; at the end of the input the program
  // exits with 1, before the outputs are written.
  while (message_script_parse() != 0) {
    // Every syntax error ends the run, so a failed parse never repeats.
    if (script_lexer_at_end()) std::exit(1);
  }

  // One sorted array serves the header, the resource script and the binary tables; the .dbg file
  // is written only when -x gave a directory.
  std::vector<message_language_entry *> entries = sorted_entries();
  write_text_output(mesgen.header_dir, mesgen.header_extension, write_header_file, entries);
  write_text_output(mesgen.rc_dir, ".rc", write_resource_script, entries);
  if (mesgen.dbg_dir != nullptr) write_text_output(mesgen.dbg_dir, ".dbg", write_dbg, entries);
  write_binary_tables(entries.data(), entries.size());
  return 0;
}
