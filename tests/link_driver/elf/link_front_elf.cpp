// The section map, placement and link steps of the test link driver.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/link_driver/elf/link_front.h"
#include "zob/elf/link/elf_link_table.h"
#include "zob/elf/link/elf_output_relocs.h"
#include "zob/elf/link/elf_eh_frame.h"
#include "zob/elf/link/elf_dynamic_numbering.h"

namespace {

// Slots are tried in table order and the first match decides, so an exact name must stand before a
// pattern that also covers it.
struct map_slot {
  const char *name;  // exact name, or a prefix ending in '.' or '*'
  int rank;
};

// Read-only part, then (from .tdata) the writable part on a new page.
const map_slot map_slots[] = {
    {".interp", 0},       {".note*", 1},          {".hash", 2},          {".wox.hash", 3},
    {".dynsym", 4},       {".dynstr", 5},         {".wox.version", 6},   {".wox.version_d", 7},
    {".wox.version_r", 8}, {".rel.plt", 10},      {".rel.iplt", 10},     {".rela.plt", 10},
    {".rela.iplt", 10},   {".rel.dyn", 9},        {".rel.*", 9},         {".rela.*", 9},
    {".init", 11},        {".plt", 12},           {".iplt", 12},         {".text", 13},
    {".text.*", 13},      {".fini", 14},          {".rodata", 15},       {".rodata.*", 15},
    {".eh_frame_hdr", 16}, {".eh_frame", 17},     {".tdata", 18},        {".tbss", 19},
    {".preinit_array", 20}, {".init_array", 21},  {".ctors", 21},        {".fini_array", 22},
    {".dtors", 22},       {".dynamic", 23},       {".got", 24},          {".got.plt", 25},
    {".igot.plt", 25},    {".data", 26},          {".data.*", 26},       {".bss", 27},
    {".dynbss", 27},      {".bss.*", 27},         {"COMMON", 27},
};
// These are compared with the results of link_map_rank, which doubles the table's ranks: the first
// writable rank is therefore tested as 36. The unallocated rank is returned as it is and must stay
// above the greatest doubled one, 27 * 2 + 1 = 55.
constexpr int first_writable_rank = 18;
constexpr int unallocated_rank = 1000;

// A pattern needs at least one character after its prefix: ".text.*" takes ".text.hot" but not
// ".text.". Without a final '*' the whole name must be equal.
bool slot_matches(const char *pattern, const std::string &name) {
  size_t length = std::strlen(pattern);
  if (pattern[length - 1] != '*') return name == pattern;
  return name.compare(0, length - 1, pattern, length - 1) == 0 && name.size() >= length;
}

// Gives -1 for a name the table does not cover. ".rel.plt" gets 10 only because its slot comes
// before ".rel.*", which would give 9.
int known_rank(const std::string &name) {
  for (const map_slot &slot : map_slots)
    if (slot_matches(slot.name, name)) return slot.rank;
  return -1;
}

// The last rank among the map's sections with these write/code flags.  A
// writable section with contents goes with the data, before the zero fill,
// so that one writable LOAD holds both; an empty one stays after it.
int last_rank_like(bool write, bool code, bool loaded) {
  // 26 is the rank of `.data`, 27 of `.bss`, 14 of `.fini` and 17 of `.eh_frame`. An unlisted
  // section is placed directly after the one it resembles.
  if (write) return loaded ? 26 : 27;
  return code ? 14 : 17;
}

// Divides instead of masking, so the alignment need not be a power of two; 0 and 1 leave the value
// alone. For example, 0x1234 aligned to 0x1000 becomes 0x2000.
uint64_t align_up(uint64_t value, uint64_t alignment) {
  if (alignment <= 1) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// The link's messages: %P the program, %B a file, %A a section, %E the
// library error, %X fail at the end, %F fail now; the rest as printf.
bool link_failed_later = false;

// Builds the whole text before printing it. %P, %E, %X, %F and %% take no argument; the others
// read theirs in order, so a format's arguments must match its conversions exactly.
void print_link_error(zob_link_job *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  bool fatal = false;
  for (const char *p = format; *p != '\0'; ++p) {
    // A '%' at the very end has no conversion to read and is copied as it is, which keeps the scan
    // from running past the terminator.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    char c = *++p;
    if (c == 'P') out += "link_driver";
    else if (c == 'X') link_failed_later = true;
    else if (c == 'F') fatal = true;
    else if (c == 'E') out += zob_error_message(zob_get_error());
    else if (c == 'B') {
      zob *z = va_arg(ap, zob *);
      out += z != nullptr && z->filename != nullptr ? z->filename : "(null)";
    } else if (c == 'A') {
      zob_section *s = va_arg(ap, zob_section *);
      out += s != nullptr && s->name != nullptr ? s->name : "(null)";
    } else if (c == 's') out += va_arg(ap, const char *);
    else if (c == 'd') out += std::to_string(va_arg(ap, int));
    else if (c == '%') out += '%';
    else if (c == 'l' && (p[1] == 'x' || p[1] == 'u' || p[1] == 'd')) {
      char buffer[32];
      // The outer step stopped at the 'l'; this one moves on to the x, u or d so that it is not
      // printed as text.
      char conversion = *++p;
      unsigned long v = va_arg(ap, unsigned long);
      std::snprintf(buffer, sizeof buffer, conversion == 'x' ? "%lx" : conversion == 'u' ? "%lu" : "%ld", v);
      out += buffer;
    } else {
      // An unknown conversion is copied and reads no argument. A new one that takes an argument
      // needs its own branch, or the conversions after it read the wrong values.
      out += '%';
      out += c;
    }
  }
  va_end(ap);
  std::fputs(out.c_str(), stderr);
  // Exits only after the text is out, so %F may stand anywhere in a format without cutting the
  // message short.
  if (fatal) std::exit(1);
}

// An archive member comes in as a plain input does.
bool member_added(zob_link_job *job, zob *member, const char *, zob **) {
  if (member->target->section_already_linked != nullptr)
    for (zob_section *s = member->sections; s != nullptr; s = s->next)
      member->target->section_already_linked(member, s, job);
  *job->inputs_tail = member;
  // The tail points at the link that ends the list. Appending writes through it and then moves it,
  // so members stand in the order they were pulled in, ahead of inputs added later.
  job->inputs_tail = &member->next_link_input;
  return true;
}

// Returning true lets the link go on and report further undefined references. The failure is kept
// in link_failed_later, which finish turns into exit status 1.
bool undefined_reference(zob_link_job *, const char *name, zob *z, zob_section *section,
                         uint64_t address, bool) {
  std::fprintf(stderr, "link_driver: %s:(%s+0x%lx): undefined reference to `%s'\n",
               z != nullptr && z->filename != nullptr ? z->filename : "?",
               section != nullptr ? section->name : "?", static_cast<unsigned long>(address),
               name != nullptr ? name : "?");
  link_failed_later = true;
  return true;
}

// Prints only: a warning does not change the exit status.
bool warning_seen(zob_link_job *, const char *warning, const char *, zob *z, zob_section *,
                  uint64_t) {
  std::fprintf(stderr, "link_driver: %s: warning: %s\n",
               z != nullptr && z->filename != nullptr ? z->filename : "?",
               warning != nullptr ? warning : "");
  return true;
}

bool duplicate_definition(zob_link_job *, zob_link_symbol *symbol, zob *z, zob_section *section,
                          uint64_t) {
  // An input section sent to the absolute section is one that was discarded, the same mark
  // link_map_and_place uses, so its copy of a symbol is no clash.
  if (section != nullptr && section->output_section == &zob_abs_section) return true;
  std::fprintf(stderr, "link_driver: %s: multiple definition of `%s'\n",
               z != nullptr && z->filename != nullptr ? z->filename : "?", symbol->root.string);
  link_failed_later = true;
  return true;
}

// Starting from `h{}` leaves each hook that is not set here null. The object has static lifetime,
// so jobs may hold its address.
const zob_link_hooks driver_hooks = [] {
  zob_link_hooks h{};
  h.print_error = print_link_error;
  h.member_added = member_added;
  h.undefined_reference = undefined_reference;
  h.warning_seen = warning_seen;
  h.duplicate_definition = duplicate_definition;
  return h;
}();

// What one run of link_run owns. `inputs` holds the opened files, archives included, while the
// job's own list holds objects and archive members. The job points into this state, so it must not
// be copied or moved once set_up_job has run.
struct link_state {
  const link_options &options;
  std::vector<zob *> inputs;
  // The descriptors keep pointers to their names.
  std::deque<std::string> paths;
  zob *output = nullptr;
  zob_link_job job{};
  const char *gc_keep[2] = {nullptr, nullptr};  // the entry symbol
};

// Reads the library's current error, so it is called straight after the step that failed. The
// result is the exit status.
int fail_with(link_state &, const std::string &file) {
  std::fprintf(stderr, "link_driver: %s%s%s\n", file.c_str(), file.empty() ? "" : ": ",
               zob_error_message(zob_get_error()));
  return 1;
}

int open_inputs(link_state &st) {
  for (const link_input &in : st.options.inputs) {
    std::string path = in.path;
    // link_parse_args stores a library as "-lNAME" in the path, and this is where it becomes a
    // real path. The search waits until now so that each -L applies, even one given after the -l.
    if (path.rfind("-l", 0) == 0) {
      std::string name = path.substr(2);
      path = link_find_library(st.options, name, in.static_only);
      if (path.empty()) {
        std::fprintf(stderr, "link_driver: cannot find -l%s\n", name.c_str());
        return 1;
      }
    }
    // The string is stored before the open because the descriptor is given its c_str(). A deque
    // does not move its elements on push_back, so earlier names stay valid too.
    st.paths.push_back(path);
    zob *z = zob_open_read(st.paths.back().c_str(), nullptr);
    if (z == nullptr) return fail_with(st, path);
    // Recorded before its format is known, so that link_run also closes a file that turns out to
    // be unusable.
    st.inputs.push_back(z);
    if (!zob_recognize(z, zob_format_object) && !zob_recognize(z, zob_format_archive))
      return fail_with(st, path);
    // Must follow recognition: DYNAMIC is a property of the recognised file. The class is set for
    // shared libraries only, so --as-needed has no effect on plain objects and archives.
    if (in.as_needed && (z->flags & DYNAMIC) != 0) zob_elf_set_library_class(z, ZOB_ELF_LIB_AS_NEEDED);
  }
  return 0;
}

// Needs st.output open, and must run before the symbol table is stored and the inputs are added.
void set_up_job(link_state &st) {
  const link_options &o = st.options;
  zob_link_job &job = st.job;
  job.hooks = &driver_hooks;
  st.gc_keep[0] = o.entry.c_str();
  job.gc_keep_names = st.gc_keep;
  job.relocatable = o.relocatable;
  // -pie sets shared, pie and executable together; -shared sets only shared, and -r only
  // relocatable. With none of them, executable alone is set.
  job.shared = o.shared || o.pie;
  job.pie = o.pie;
  job.executable = !o.shared && !o.relocatable;
  // Applied in command-line order, so the last setting of a field stands: "discard=all" followed
  // by "discard=locals" leaves ZOB_DISCARD_L.
  for (const std::string &field : o.job_fields) link_set_job_field(&job, field);
  // A shared object may leave references for its loader to resolve.
  if (o.shared && job.unresolved_in_objects == ZOB_UNRESOLVED_UNSET)
    job.unresolved_in_objects = ZOB_UNRESOLVED_IGNORE;
  job.output = st.output;
  job.inputs_tail = &job.inputs;
}

// Only objects join the job's list here. An archive is just asked for its symbols, and the members
// it brings in join through member_added.
int add_inputs(link_state &st) {
  for (zob *z : st.inputs) {
    if (z->format == zob_format_object) {
      if (z->target->section_already_linked != nullptr)
        for (zob_section *s = z->sections; s != nullptr; s = s->next)
          z->target->section_already_linked(z, s, &st.job);
      *st.job.inputs_tail = z;
      st.job.inputs_tail = &z->next_link_input;
    }
    if (!z->target->link_add_symbols(z, &st.job)) return fail_with(st, z->filename);
  }
  return 0;
}

// Applies to plain and -pie output. Shared and relocatable output may lack the entry symbol, and
// entry_address then gives 0.
int check_entry(link_state &st) {
  if (!st.job.executable) return 0;
  zob_link_symbol *entry =
      zob_link_symbol_find(st.job.symbols, st.options.entry.c_str(), false, false, true);
  if (entry != nullptr && (entry->kind == ZOB_LSYM_DEFINED || entry->kind == ZOB_LSYM_DEFWEAK))
    return 0;
  std::fprintf(stderr, "link_driver: undefined entry symbol `%s'\n", st.options.entry.c_str());
  return 1;
}

// As a front end does once the inputs are in: `.eh_frame_hdr` in the
// dynamic holder (or the first input), recorded in the frame state.
void make_eh_frame_hdr(link_state &st) {
  zob_elf_link_table *table = zob_elf_job_table(&st.job);
  // Without an ELF link table there is no frame state to record the header in, and a relocatable
  // link gets no header.
  if (!st.job.eh_frame_hdr || st.job.relocatable || table == nullptr) return;
  zob *holder = table->dynamic_holder;
  for (zob *z = st.job.inputs; holder == nullptr && z != nullptr; z = z->next_link_input)
    if (z->format == zob_format_object && zob_elf_is_elf_file(z)) holder = z;
  if (holder == nullptr) return;
  // Made before link_map_and_place runs, since that step gathers whatever sections the inputs have
  // at that time.
  zob_section *s = zob_section_create_with_flags(
      holder, ".eh_frame_hdr",
      SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CONTENTS | SEC_MADE_BY_LINKER);
  zob_elf_eh_frame_link_state *state = _zob_elf_eh_state(&st.job);
  if (s == nullptr || state == nullptr) return;
  // The power of two, so the section is aligned to 4 bytes.
  s->alignment_power = 2;
  state->header_section = s;
}

// What a default linker script keeps whatever section gc finds: the frame
// entries (gc itself keeps or drops each FDE) and the start-up and
// shut-down code and tables.
bool kept_by_script(const char *name) {
  static const char *const exact[] = {".eh_frame", ".init", ".fini", ".ctors", ".dtors",
                                      ".jcr"};
  // ".init_array" has no final dot, so the prefix covers the plain name and the numbered ones.
  // ".ctors." and ".dtors." have one, which is why their plain names are in the exact list.
  static const char *const prefixes[] = {".init_array", ".fini_array", ".preinit_array",
                                         ".ctors.", ".dtors."};
  for (const char *e : exact)
    if (std::strcmp(name, e) == 0) return true;
  for (const char *p : prefixes)
    if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
  return false;
}

// Has to run before the target's gc_sections, which it is meant to restrain. Archive members are
// covered, being on the job's list by now.
void keep_as_a_script_does(link_state &st) {
  for (zob *z = st.job.inputs; z != nullptr; z = z->next_link_input)
    for (zob_section *s = z->sections; s != nullptr; s = s->next)
      if (kept_by_script(s->name)) s->flags |= SEC_KEEP;
}

// The order matters. Garbage collection comes before the map, and commons are defined before it so
// that their space is counted in `.bss`. Dynamic planning needs the output sections, and sizing
// can change them, so it places them again before link_final uses the addresses.
int finish(link_state &st) {
  const zob_target *t = st.output->target;
  make_eh_frame_hdr(st);
  if (st.job.gc_sections) keep_as_a_script_does(st);
  if (st.job.gc_sections && t->gc_sections != nullptr && !t->gc_sections(st.output, &st.job))
    return fail_with(st, st.options.output);
  link_place_commons(&st.job, st.options);
  if (!link_map_and_place(st.output, &st.job, st.options)) return fail_with(st, st.options.output);
  // The thread-local offsets are taken from the first TLS output section.
  if (!st.job.relocatable) (void)zob_elf_tls_setup(st.output, &st.job);
  if (t->merge_sections != nullptr && !t->merge_sections(st.output, &st.job))
    return fail_with(st, st.options.output);
  if (st.options.before_dynamic != nullptr) st.options.before_dynamic(st.job);
  if (!link_plan_dynamic(st.output, &st.job, st.options)) return fail_with(st, st.options.output);
  // Its answer only says whether sizes changed.
  if (zob_elf_job_table(&st.job) != nullptr) (void)zob_elf_discard_link_info(st.output, &st.job);
  if (!link_size_dynamic(st.output, &st.job, st.options)) return fail_with(st, st.options.output);
  // With this hook the run ends here and the hook's status is the result: link_final is not
  // reached.
  if (st.options.after_sizing != nullptr) return st.options.after_sizing(st.job);
  if (!link_final(st.output, &st.job, st.options)) return fail_with(st, st.options.output);
  // Errors that hooks reported without stopping the link count here, even when the final link
  // itself succeeded.
  return link_failed_later ? 1 : 0;
}

}  // namespace

// Table ranks are doubled to leave an odd number free after each for unlisted sections. `.fini` is
// 28 and `.rodata` 30, so an unlisted read-only code section gets 29. An unlisted writable one
// with contents gets 53, between `.data` at 52 and `.bss` at 54.
int link_map_rank(const placed_section &section) {
  if (!section.alloc) return unallocated_rank;
  int rank = known_rank(section.name);
  if (rank >= 0) return rank * 2;
  bool loaded = !section.nobits && section.size > 0 && !section.tls;
  return last_rank_like(section.write, section.code, loaded) * 2 + 1;
}

// Reorders the vector itself, so callers find their own entries again through `origin`. With base
// 0x08048000, headers 0x100 and pages of 0x1000, a `.text` of 0x234 bytes starts at 0x08048100 and
// ends at 0x08048334; `.data` then starts at 0x08049000.
void link_place_sections(std::vector<placed_section> *sections, uint64_t base, uint64_t headers,
                         uint64_t page_size) {
  // Each section's rank is worked out once, not per comparison.
  std::vector<std::pair<int, size_t>> order(sections->size());
  for (size_t i = 0; i < sections->size(); ++i) order[i] = {link_map_rank((*sections)[i]), i};
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<placed_section> sorted;
  sorted.reserve(order.size());
  for (const auto &o : order) sorted.push_back(std::move((*sections)[o.second]));
  sections->swap(sorted);
  uint64_t address = base + headers;
  bool writable = false;
  for (size_t i = 0; i < sections->size(); ++i) {
    placed_section &s = (*sections)[i];
    // `sorted` was filled in the order of `order`, so after the swap the same index names a
    // section and its rank.
    int rank = order[i].first;
    if (rank == unallocated_rank) {
      s.vma = 0;
      continue;
    }
    // Done once, at the first rank of 36 or more. An unlisted read-only section gets at most 17 *
    // 2 + 1 = 35 and so stays on the earlier side.
    if (!writable && rank >= first_writable_rank * 2) {
      writable = true;
      address = align_up(address, page_size);
    }
    address = align_up(address, uint64_t{1} << s.align_power);
    s.vma = address;
    // Thread-local zero fill lives in each thread's block, not here.
    if (s.tls && s.nobits) continue;
    address += s.size;
  }
}

// Each stage runs only while status is 0, and nothing returns early, so the clean-up at the end
// serves success and failure alike.
int link_run(const link_options &options) {
  // The flag belongs to the process, so without this a failed link would make the next one in the
  // same process fail too.
  link_failed_later = false;
  // The already-linked table is process-wide: each link starts it afresh.
  _zob_linkonce_table_clear();
  link_state st{options, {}, {}, nullptr, {}};
  int status = open_inputs(st);
  if (status == 0) {
    // Opened only once the inputs are. When an input fails, st.output stays null and the unlink
    // below is skipped, so an existing file of that name is left alone.
    st.output = zob_open_write(options.output.c_str(), options.target.c_str());
    if (st.output == nullptr || !zob_set_format(st.output, zob_format_object))
      status = fail_with(st, options.output);
  }
  if (status == 0) {
    if (!options.relocatable) st.output->flags |= D_PAGED;
    // -pie output passes both this test and the next and carries DYNAMIC as well as EXEC_P.
    if (options.shared || options.pie) st.output->flags |= DYNAMIC;
    if (!options.shared && !options.relocatable) st.output->flags |= EXEC_P;
    set_up_job(st);
    // The same option chooses the matching release below; the two choices must stay in step.
    st.job.symbols = options.elf_link_table ? _zob_elf_link_table_new(st.output)
                                            : st.output->target->link_table_create(st.output);
    if (st.job.symbols == nullptr) status = fail_with(st, options.output);
  }
  if (status == 0) status = add_inputs(st);
  // When after_add is given, the run ends after it even if it returns 0: neither the entry check
  // nor finish follows.
  bool stopped = status == 0 && options.after_add != nullptr;
  if (stopped) status = options.after_add(st.job);
  if (status == 0 && !stopped) status = check_entry(st);
  if (status == 0 && !stopped) status = finish(st);
  zob_link_symbol_table *table = st.job.symbols;
  // The symbol table goes first, because releasing it may go through the output's target, which is
  // read from the descriptor that zob_close ends.
  if (st.output != nullptr) {
    if (table != nullptr && options.elf_link_table)
      _zob_elf_link_table_destroy(table);
    else if (table != nullptr)
      st.output->target->link_table_free(table);
    // A failed link writes nothing: closed unwritten, the output's private
    // data is still released (a close whose writing fails keeps the
    // descriptor, and its memory with it).
    if (status != 0) st.output->direction = zob_dir_read;
    bool closed = zob_close(st.output);
    // A failing close turns a successful link into a failed one, and the next line then removes
    // the file.
    if (status == 0 && !closed) status = fail_with(st, options.output);
    if (status != 0) unlink(options.output.c_str());
  }
  for (zob *z : st.inputs) zob_close(z);
  _zob_linkonce_table_clear();
  return status;
}
