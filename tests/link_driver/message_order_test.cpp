// The library's message hook takes the arguments of "%B" (a descriptor) and
// "%A" (a section) before all others.  A call that passes them in the order
// of the format crashes the hook, so every call with a literal format is
// read here and the kind of each argument checked against the declarations
// of the names it uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text without comments; literals are kept.
std::string without_comments(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      out.append(text, i, j + 1 - i);
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

enum kind { DESCRIPTOR, SECTION };

// Names declared as `zob *NAME`, `zob_section *NAME` (variables, fields
// and functions returning them) or, for `&NAME`, as objects of the type.
struct declared {
  std::set<std::string> pointers[2], objects[2];

  void scan(const std::string &text) {
    for (int k = DESCRIPTOR; k <= SECTION; ++k) {
      std::string type = k == DESCRIPTOR ? "zob" : "zob_section";
      for (size_t at = text.find(type); at != std::string::npos; at = text.find(type, at + 1)) {
        size_t end = at + type.size();
        if ((at > 0 && ident_char(text[at - 1])) || (end < text.size() && ident_char(text[end])))
          continue;
        size_t p = end;
        auto blanks = [&] {
          while (p < text.size() && (text[p] == ' ' || text[p] == '\n')) ++p;
        };
        blanks();
        int stars = 0;
        while (p < text.size() && text[p] == '*') {
          ++stars;
          ++p;
          blanks();
        }
        if (text.compare(p, 6, "const ") == 0) {
          p += 6;
          blanks();
        }
        size_t name = p;
        while (p < text.size() && ident_char(text[p])) ++p;
        if (p == name) continue;
        std::string id = text.substr(name, p - name);
        if (stars == 1) pointers[k].insert(id);
        if (stars == 0) objects[k].insert(id);
        // More pointers of the declaration: `zob *a, *b`.
        while (stars == 1) {
          blanks();
          if (p + 1 >= text.size() || text[p] != ',') break;
          ++p;
          blanks();
          if (text[p] != '*') break;
          ++p;
          blanks();
          name = p;
          while (p < text.size() && ident_char(text[p])) ++p;
          if (p == name) break;
          pointers[k].insert(text.substr(name, p - name));
        }
      }
    }
  }
};

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \n\t"), b = s.find_last_not_of(" \n\t");
  return a == std::string::npos ? "" : s.substr(a, b + 1 - a);
}

// The position of the bracket that closes the one at `open`.
size_t closing(const std::string &s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

// The top-level pieces of `s` split at `sep`.
std::vector<std::string> split_top(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::string piece;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(' || c == '[' || c == '{' || c == '"' || c == '\'') {
      size_t end = c == '"' || c == '\'' ? s.find(c, i + 1) : closing(s, i);
      while (c == '"' && end != std::string::npos && s[end - 1] == '\\') end = s.find(c, end + 1);
      if (end == std::string::npos) end = s.size() - 1;
      piece.append(s, i, end + 1 - i);
      i = end;
    } else if (c == sep) {
      parts.push_back(trim(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  parts.push_back(trim(piece));
  return parts;
}

// Whether the argument expression is of the kind, as far as the
// declarations tell.
bool is_kind(const std::string &arg, kind k, const declared &d) {
  std::string e = trim(arg);
  std::vector<std::string> choice = split_top(e, '?');
  if (choice.size() == 2) {
    std::vector<std::string> sides = split_top(choice[1], ':');
    return sides.size() == 2 && is_kind(sides[0], k, d) && is_kind(sides[1], k, d);
  }
  if (e.size() > 1 && e.front() == '(' && closing(e, 0) == e.size() - 1)
    return is_kind(e.substr(1, e.size() - 2), k, d);
  if (!e.empty() && e.front() == '&') return d.objects[k].count(trim(e.substr(1))) != 0;
  std::string type = k == DESCRIPTOR ? "zob *" : "zob_section *";
  if (e.rfind("static_cast<", 0) == 0 || e.rfind("const_cast<", 0) == 0)
    return e.find("<" + type + ">") != std::string::npos ||
           e.find("<const " + type + ">") != std::string::npos;
  size_t end = e.size();
  if (!e.empty() && e.back() == ')') {
    // A call: the function's name stands before its arguments.
    int depth = 0;
    for (size_t i = e.size(); i-- > 0;) {
      if (e[i] == ')') ++depth;
      if (e[i] == '(' && --depth == 0) {
        end = i;
        break;
      }
    }
  }
  size_t start = end;
  while (start > 0 && ident_char(e[start - 1])) --start;
  if (start == end) return false;
  return d.pointers[k].count(e.substr(start, end - start)) != 0;
}

// The %B and %A conversions of the format in order, and the number of
// other conversions.
void conversions(const std::string &format, std::vector<kind> *named, size_t *others) {
  *others = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    char c = format[++i];
    if (c == '%') continue;
    if (c == 'B' || c == 'A') {
      named->push_back(c == 'B' ? DESCRIPTOR : SECTION);
      continue;
    }
    while (i < format.size() && std::string("-+ #0123456789.lhzjt").find(format[i]) != std::string::npos)
      ++i;
    if (i < format.size() && format[i] == '*') ++*others;
    ++*others;
  }
}

// The text of the adjacent string literals at the front of `arg`, or "".
std::string literal_text(const std::string &arg) {
  std::string out;
  size_t i = 0;
  while (i < arg.size() && arg[i] == '"') {
    size_t j = i + 1;
    while (j < arg.size() && arg[j] != '"') {
      if (arg[j] == '\\') out += arg[j++];
      out += arg[j++];
    }
    i = j + 1;
    while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\n')) ++i;
  }
  return out;
}

struct call_site {
  std::string file, format;
  std::vector<std::string> args;
};

std::vector<call_site> calls_in(const std::string &file, const std::string &text) {
  std::vector<call_site> calls;
  const std::string hook = "_zob_error_handler(";
  for (size_t at = text.find(hook); at != std::string::npos; at = text.find(hook, at + 1)) {
    if (at > 0 && ident_char(text[at - 1])) continue;
    size_t open = at + hook.size() - 1, close = closing(text, open);
    if (close == std::string::npos) continue;
    std::vector<std::string> parts = split_top(text.substr(open + 1, close - open - 1), ',');
    std::string format = literal_text(parts[0]);
    if (format.empty()) continue;  // a format passed on from elsewhere
    calls.push_back({file, format, {parts.begin() + 1, parts.end()}});
  }
  return calls;
}

TEST(MessageOrder, DescriptorAndSectionArgumentsComeFirst) {
  fs::path root = fs::path(ZOB_SOURCE_DIR) / "zob";
  declared headers;
  std::vector<std::pair<std::string, std::string>> sources;
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
    std::string ext = e.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::string text = without_comments(testsupport::read_file(e.path().string()));
    if (ext == ".h") headers.scan(text);
    sources.emplace_back(e.path().string(), text);
  }
  size_t checked = 0;
  for (const auto &[file, text] : sources) {
    declared d = headers;
    d.scan(text);
    for (const call_site &c : calls_in(file, text)) {
      std::vector<kind> named;
      size_t others = 0;
      conversions(c.format, &named, &others);
      if (named.empty()) continue;
      ++checked;
      std::string where = c.file + ": \"" + c.format + "\"";
      ASSERT_EQ(c.args.size(), named.size() + others) << where;
      for (size_t i = 0; i < c.args.size(); ++i) {
        bool descriptor = is_kind(c.args[i], DESCRIPTOR, d), section = is_kind(c.args[i], SECTION, d);
        if (i < named.size())
          EXPECT_TRUE(named[i] == DESCRIPTOR ? descriptor : section)
              << where << ": argument " << i + 1 << " (" << c.args[i] << ") is not a "
              << (named[i] == DESCRIPTOR ? "descriptor" : "section");
        else
          EXPECT_FALSE(descriptor || section)
              << where << ": argument " << i + 1 << " (" << c.args[i]
              << ") stands where the descriptors and sections are over";
      }
    }
  }
  // The walk found the calls it is for.
  EXPECT_GT(checked, 50u);
}

// The reading itself: a call in the order of its format is caught.
TEST(MessageOrder, ReadsTheKindsOfArguments) {
  declared d;
  d.scan("zob *input; zob_section *s; extern zob_section zob_abs_section;\n"
         "zob_section *zob_section_by_name(zob *z, const char *n); const char *name;");
  EXPECT_TRUE(is_kind("input", DESCRIPTOR, d));
  EXPECT_TRUE(is_kind("p.state->input", DESCRIPTOR, d));
  EXPECT_TRUE(is_kind("zob_section_by_name(input, \".text\")", SECTION, d));
  EXPECT_TRUE(is_kind("&zob_abs_section", SECTION, d));
  EXPECT_TRUE(is_kind("s != nullptr ? s : &zob_abs_section", SECTION, d));
  EXPECT_FALSE(is_kind("name", DESCRIPTOR, d));
  EXPECT_FALSE(is_kind("static_cast<unsigned long>(s->vma)", SECTION, d));
  std::vector<call_site> calls =
      calls_in("x.cpp", "_zob_error_handler(\"%s changed in %B\" \" (%A)\", name, input, s);");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].format, "%s changed in %B (%A)");
  std::vector<kind> named;
  size_t others = 0;
  conversions(calls[0].format, &named, &others);
  EXPECT_EQ(named, (std::vector<kind>{DESCRIPTOR, SECTION}));
  EXPECT_EQ(others, 1u);
  EXPECT_FALSE(is_kind(calls[0].args[0], DESCRIPTOR, d));
}

}  // namespace
