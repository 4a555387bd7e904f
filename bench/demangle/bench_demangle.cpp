// Demangling speed: names per second over the mangled symbol names of a
// large C++ object.  Without arguments the object is made here with clang++
// from generated source; with a file argument the names are read from it,
// one a line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "utility/demangle/demangle.h"

namespace {

// Source whose instantiations give many long, nested template names.
std::string generated_source(int classes) {
  std::ostringstream s;
  s << "#include <functional>\n#include <map>\n#include <memory>\n#include <string>\n"
       "#include <tuple>\n#include <utility>\n#include <vector>\n";
  s << "namespace bench { namespace detail {\n";
  s << "template <class K, class V> struct table {\n"
       "  std::map<K, std::vector<V>> rows;\n"
       "  void add(const K &k, V v) { rows[k].push_back(std::move(v)); }\n"
       "  template <class F> int visit(F f) const { int n = 0; for (auto &r : rows) for (auto &v : r.second) n += f(r.first, v); return n; }\n"
       "};\n";
  // Each class gets its own number in its name, so every instantiation over it yields new symbols
  // instead of repeating earlier ones. The array length cycles from 1 to 7.
  for (int i = 0; i < classes; i++) {
    s << "struct item" << i << " { int a[" << (i % 7 + 1) << "]; double operator()(const std::string &) const; "
      << "virtual ~item" << i << "(); template <class T> T cast(T) const; };\n";
    s << "double item" << i << "::operator()(const std::string &t) const { return t.size() + a[0]; }\n";
    // Defined outside the class and not inline, so the compiler must emit the destructor even
    // though nothing else in the source names it.
    s << "item" << i << "::~item" << i << "() {}\n";
    s << "template <class T> T item" << i << "::cast(T t) const { return t; }\n";
  }
  s << "}}\n";
  s << "using namespace bench::detail;\n";
  s << "int run_all() {\n  int total = 0;\n";
  // One block per class instantiates table, tuple, shared_ptr, function and map over that class,
  // and cast for three types. The braces let every block reuse the names x and m.
  for (int i = 0; i < classes; i++) {
    s << "  { table<std::string, std::tuple<item" << i << ", std::shared_ptr<item" << i
      << ">, std::function<int(item" << i << " const &, long)>>> t" << i << ";\n"
      << "    total += t" << i << ".visit([](const std::string &k, const auto &v) { return int(k.size()) + "
      << "int(std::get<0>(v)(k)); });\n"
      << "    item" << i << " x; total += x.cast<int>(1) + int(x.cast<double>(2.0)) + int(x.cast<long>(3));\n"
      << "    std::map<std::pair<int, item" << i << "*>, std::vector<std::string>> m; m[{" << i
      << ", &x}].push_back(\"a\"); total += int(m.size()); }\n";
  }
  s << "  return total;\n}\n";
  return s.str();
}

uint64_t read_le(const std::string &data, size_t offset, size_t size) {
  uint64_t v = 0;
  // The cast to unsigned char stops bytes from 0x80 up from sign-extending over the higher ones.
  // Bytes 34 12 give 0x1234. There is no bounds check here, so callers must have checked the
  // range.
  for (size_t i = 0; i < size; i++) v |= static_cast<uint64_t>(static_cast<unsigned char>(data[offset + i])) << (8 * i);
  return v;
}

// The names in the string table linked from the symbol table of a
// little-endian ELF object of either class.
bool symbol_names(const std::string &data, std::vector<std::string> *names) {
  // 64 bytes is the size of the larger, 64-bit ELF header, so the fixed header offsets read below
  // are in range for both classes.
  if (data.size() < 64 || data.compare(0, 4, "\x7f" "ELF") != 0 || data[5] != 1) return false;
  bool wide = data[4] == 2;
  uint64_t shoff = wide ? read_le(data, 0x28, 8) : read_le(data, 0x20, 4);
  uint64_t shentsize = read_le(data, wide ? 0x3a : 0x2e, 2);
  uint64_t shnum = read_le(data, wide ? 0x3c : 0x30, 2);
  // The minimum entry size also rules out division by zero, and shoff is compared before it is
  // subtracted. At least one header must fit, because section 0 may be read for the count.
  if (shentsize < (wide ? 64u : 40u) || shoff > data.size() || (data.size() - shoff) / shentsize < 1) return false;
  // Past 0xff00 sections the count lives in the size of section 0.
  if (shnum == 0) shnum = wide ? read_le(data, shoff + 0x20, 8) : read_le(data, shoff + 0x14, 4);
  // Dividing the remaining space, instead of multiplying the count, cannot overflow on a huge
  // shnum.
  if (shnum > (data.size() - shoff) / shentsize) return false;
  // Reads a section header field that is 8 bytes wide in the 64-bit class and 4 in the other, at a
  // different offset in each. The index must be below shnum.
  auto field = [&](uint64_t index, size_t wide_at, size_t narrow_at) {
    size_t at = shoff + index * shentsize;
    return wide ? read_le(data, at + wide_at, 8) : read_le(data, at + narrow_at, 4);
  };
  for (uint64_t i = 0; i < shnum; i++) {
    // The type is 4 bytes at offset 4 in both classes, so it needs no field().
    uint64_t type = read_le(data, shoff + i * shentsize + 4, 4);
    if (type != 2) continue;  // a symbol table
    uint64_t symbols = field(i, 0x18, 0x10);
    uint64_t symbols_size = field(i, 0x20, 0x14);
    // The link is 4 bytes in both classes, and only its offset differs. It gives the index of the
    // section holding this table's strings.
    uint64_t link = read_le(data, shoff + i * shentsize + (wide ? 0x28 : 0x18), 4);
    if (link >= shnum) return false;
    uint64_t strings = field(link, 0x18, 0x10);
    uint64_t strings_size = field(link, 0x20, 0x14);
    // Subtracting after the first test keeps the sum of offset and size from wrapping around.
    if (symbols > data.size() || symbols_size > data.size() - symbols) return false;
    if (strings > data.size() || strings_size > data.size() - strings) return false;
    // Names are read through each symbol: the table shares tails with
    // section names, so it cannot simply be split.
    size_t entry = wide ? 24 : 16;
    std::set<std::string> seen;
    // A partial entry at the end of the table is ignored. The name offset is the first 4 bytes of
    // an entry in both classes.
    for (uint64_t at = 0; at + entry <= symbols_size; at += entry) {
      uint64_t name = read_le(data, symbols + at, 4);
      if (name >= strings_size) continue;
      const char *text = data.data() + strings + name;
      // The length stops at the end of the string table even if the last name has no terminator.
      size_t length = strnlen(text, strings_size - name);
      std::string n(text, length);
      // The set drops repeated names, while the vector keeps them in order of first appearance.
      if (n.size() > 2 && n.compare(0, 2, "_Z") == 0 && seen.insert(n).second) names->push_back(n);
    }
    // Only the first symbol table is used, and it counts as success even when it holds no mangled
    // name; main tests for an empty list.
    return true;
  }
  return false;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool names_from_clang(std::vector<std::string> *names) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/bench-demangle-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  std::string source = std::string(folder) + "/big.cpp";
  std::string object = std::string(folder) + "/big.o";
  // The temporary stream is destroyed at the end of this statement, which flushes the source to
  // disk before the compiler opens it.
  std::ofstream(source) << generated_source(60);
  // Without optimisation, small inline functions are still emitted as symbols, which keeps the
  // list of names long.
  std::string command = "clang++ -std=c++17 -O0 -c -o " + object + " " + source;
  std::cerr << "compiling: " << command << "\n";
  bool ok = std::system(command.c_str()) == 0 && symbol_names(read_file(object), names);
  // Cleanup runs whether or not the compile succeeded, and the files go first because rmdir needs
  // an empty folder.
  std::remove(source.c_str());
  std::remove(object.c_str());
  rmdir(folder);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // --list prints each name and its demangled form instead of timing.
  bool list = argc > 1 && strcmp(argv[1], "--list") == 0;
  // Dropping the flag leaves an optional file name in argv[1] for both ways of running.
  if (list) {
    argc--;
    argv++;
  }
  std::vector<std::string> names;
  if (argc > 1) {
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) names.push_back(line);
  } else if (!names_from_clang(&names)) {
    std::cerr << "bench_demangle: could not make or read the object\n";
    return 1;
  }
  // The per-name averages below divide by the number of names.
  if (names.empty()) {
    std::cerr << "bench_demangle: no names\n";
    return 1;
  }
  if (list) {
    for (const std::string &n : names) {
      // The result is heap memory owned by the caller, or null when the name is not demangled;
      // free accepts both.
      char *text = demangle_itanium(n.c_str(), DEMANGLE_PARAMS | DEMANGLE_ANSI);
      std::printf("%s\t%s\n", n.c_str(), text != nullptr ? text : "(not demangled)");
      free(text);
    }
    return 0;
  }
  size_t bytes = 0;
  for (const std::string &n : names) bytes += n.size();
  std::printf("%zu names, %zu bytes, longest %zu\n", names.size(), bytes,
              [&] { size_t m = 0; for (auto &n : names) m = n.size() > m ? n.size() : m; return m; }());

  struct mode {
    const char *label;
    demangle_options options;
  } modes[] = {
      {"itanium, parameters", DEMANGLE_PARAMS | DEMANGLE_ANSI},
      {"itanium, names only", 0},
  };
  for (const mode &m : modes) {
    // Both totals run over all rounds. Every round repeats the same names, so dividing by rounds
    // at the end gives the figure for one pass.
    size_t failed = 0;
    size_t output = 0;
    uint64_t rounds = 0;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    // The clock is checked only after a full pass, so at least one round runs and every name
    // weighs the same in the rate. The time includes freeing each result.
    do {
      for (const std::string &n : names) {
        char *text = demangle_itanium(n.c_str(), m.options);
        if (text == nullptr)
          failed++;
        else
          output += strlen(text);
        free(text);
      }
      rounds++;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 2.0);
    // With 1000 names of 40,000 bytes in all, 500 rounds in 2 s give 250,000 names/s, and a mean
    // length of 40 bytes turns that into 10 MB/s of input.
    double per_second = static_cast<double>(rounds * names.size()) / seconds;
    std::printf("%-22s %10.0f names/s  %7.1f MB/s in  %llu rounds  %zu not demangled per round  %zu bytes out per round\n",
                m.label, per_second, per_second * static_cast<double>(bytes) / static_cast<double>(names.size()) / 1e6,
                static_cast<unsigned long long>(rounds), failed / rounds, output / rounds);
  }
  return 0;
}
