// Notes and data files written word by word, in either byte order, for the
// coverage tool's tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tallytest {

constexpr uint32_t notes_magic = 0x746c796e;
constexpr uint32_t data_magic = 0x746c7964;
constexpr uint32_t version = 0x3430382a;
constexpr uint32_t tag_function = 0x01000000;
constexpr uint32_t tag_blocks = 0x01410000;
constexpr uint32_t tag_arcs = 0x01430000;
constexpr uint32_t tag_lines = 0x01450000;
constexpr uint32_t tag_arc_counts = 0x01a10000;
constexpr uint32_t tag_summary = 0xa3000000;

constexpr uint32_t arc_no_counter = 1;
constexpr uint32_t arc_fake = 2;
constexpr uint32_t arc_fall_through = 4;

struct arc_spec {
  uint32_t target;
  uint32_t flags;
};

// One file as a sequence of words; records are opened and closed so their
// length word is filled in.
class word_file {
 public:
  explicit word_file(bool big_endian = false) : big_(big_endian) {}

  word_file &word(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  word_file &counter(uint64_t c) { return word(uint32_t(c)).word(uint32_t(c >> 32)); }
  // The string item: length in words, then the text padded with zero bytes.
  word_file &string(std::string_view text) {
    std::size_t n = text.size() / 4 + 1;
    word(uint32_t(n));
    std::string padded(text);
    padded.resize(n * 4, '\0');
    for (std::size_t i = 0; i < n; ++i) text_words_.push_back({words_.size(), padded.substr(i * 4, 4)}), word(0);
    return *this;
  }
  word_file &header(uint32_t magic, uint32_t stamp, uint32_t ver = version) {
    return word(magic).word(ver).word(stamp);
  }
  word_file &begin(uint32_t tag) {
    word(tag);
    open_ = words_.size();
    return word(0);
  }
  word_file &end() {
    words_[open_] = uint32_t(words_.size() - open_ - 1);
    return *this;
  }
  // A record whose length word is given as it is.
  word_file &raw_record(uint32_t tag, uint32_t length, std::initializer_list<uint32_t> data) {
    word(tag).word(length);
    for (uint32_t w : data) word(w);
    return *this;
  }

  // Notes records.
  word_file &function(uint32_t id, uint32_t line_sum, uint32_t graph_sum, std::string_view name,
                      std::string_view source, uint32_t line) {
    return begin(tag_function).word(id).word(line_sum).word(graph_sum).string(name).string(source).word(line).end();
  }
  word_file &blocks(uint32_t count) {
    begin(tag_blocks);
    for (uint32_t i = 0; i < count; ++i) word(0);
    return end();
  }
  word_file &arcs(uint32_t source, std::initializer_list<arc_spec> list) {
    begin(tag_arcs).word(source);
    for (const arc_spec &a : list) word(a.target).word(a.flags);
    return end();
  }
  // Lines of one block in the function's current source; a name switches file.
  word_file &lines(uint32_t block, std::initializer_list<uint32_t> numbers, std::string_view file = {}) {
    begin(tag_lines).word(block);
    if (!file.empty()) word(0).string(file);
    for (uint32_t n : numbers) word(n);
    return word(0).word(0).end();
  }

  // Data records.
  word_file &data_function(uint32_t id, uint32_t line_sum, uint32_t graph_sum) {
    return begin(tag_function).word(id).word(line_sum).word(graph_sum).end();
  }
  word_file &arc_counts(std::initializer_list<uint64_t> counts) {
    begin(tag_arc_counts);
    for (uint64_t c : counts) counter(c);
    return end();
  }
  // The 17-word summary: checksum, counters, runs, three sums, empty bitmap.
  word_file &summary(uint32_t runs, std::initializer_list<uint32_t> bitmap = {}) {
    begin(tag_summary).word(0).word(1).word(runs).counter(0).counter(0).counter(0);
    std::size_t i = 0;
    for (uint32_t b : bitmap) word(b), ++i;
    for (; i < 8; ++i) word(0);
    return end();
  }

  std::string bytes() const {
    std::string out;
    std::size_t next_text = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (next_text < text_words_.size() && text_words_[next_text].first == i) {
        out += text_words_[next_text++].second;
        continue;
      }
      uint32_t w = words_[i];
      for (int b = 0; b < 4; ++b) {
        int shift = big_ ? 24 - 8 * b : 8 * b;
        out += char((w >> shift) & 0xff);
      }
    }
    return out;
  }

 private:
  bool big_;
  std::vector<uint32_t> words_;
  std::vector<std::pair<std::size_t, std::string>> text_words_;
  std::size_t open_ = 0;
};

// T1: main in a.c, three blocks, 0 -> 2 counted, 2 -> 1 uncounted, block 2
// on line 2; five runs through the counted arc.
inline word_file t1_notes(bool big = false, uint32_t stamp = 0x1234) {
  word_file f(big);
  f.header(notes_magic, stamp).function(1, 0x11, 0x22, "main", "a.c", 1).blocks(3);
  f.arcs(0, {{2, 0}}).arcs(2, {{1, arc_no_counter}}).lines(2, {2});
  return f;
}

inline word_file t1_data(bool big = false, uint32_t stamp = 0x1234, uint64_t count = 5) {
  word_file f(big);
  f.header(data_magic, stamp).data_function(1, 0x11, 0x22).arc_counts({count}).summary(1);
  return f;
}

inline const char *t1_source = "int main(void) {\n  return 0;\n}\n";

}  // namespace tallytest
