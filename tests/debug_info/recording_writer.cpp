/*
 * Turns a write walk over a debug model into a list of text lines. debug_write_all calls through
 * the table of lambdas and hands each the same recording_writer as an opaque pointer; the lambda
 * formats its arguments after the call's name, and log stores the line and tells the walk whether
 * to go on. The lambdas capture nothing, so all state lives in that recording_writer. Tests
 * compare whole lines, so the names, the argument order and the number formats must stay as they
 * are.
 */
#include "tests/debug_info/recording_writer.h"

#include <cinttypes>
#include <cstdio>

namespace {

// A null string shows as "(null)" and so stays distinct from an empty one; building a std::string
// from a null pointer would be undefined.
std::string text(const char *s) { return s == nullptr ? "(null)" : s; }

// The line is stored before the check, so a call made to fail still appears in the log. The match
// is on a prefix: "start_block" fails "start_block 0", and "start_s" would fail both start_source
// and start_struct_type.
bool log(void *p, const std::string &line) {
  auto *w = static_cast<recording_writer *>(p);
  w->calls.push_back(line);
  return w->fail_at.empty() || line.rfind(w->fail_at, 0) != 0;
}

// Signed values and flags go through num, a flag showing as 0 or 1; unsigned values and
// enumerators go through unum. The choice shows in the log: -5 held in a uint64_t prints as
// 18446744073709551611.
std::string num(int64_t v) { return std::to_string(v); }
std::string unum(uint64_t v) { return std::to_string(v); }

// The null at the end of `n` ends the loop, so `v` must hold at least as many values as there are
// names. Two enumerators give "A=0,B=1", and a list with only the terminator gives an empty
// string.
std::string names(const char **n, int64_t *v) {
  if (n == nullptr) return "(null)";
  std::string out;
  for (size_t i = 0; n[i] != nullptr; i++) out += (i ? "," : "") + std::string(n[i]) + "=" + num(v[i]);
  return out;
}

}  // namespace

// The initialisers are positional and have to follow the member order of debug_writer_ops. Several
// share a signature, such as const_type and volatile_type, so two swapped entries could still
// compile and log each other's names.
const debug_writer_ops recording_ops = {
    [](void *p, const char *f) { return log(p, "start_compilation_unit " + text(f)); },
    [](void *p, const char *f) { return log(p, "start_source " + text(f)); },
    [](void *p) { return log(p, "empty_type"); },
    [](void *p) { return log(p, "void_type"); },
    [](void *p, uint32_t s, bool u) { return log(p, "int_type " + unum(s) + " " + num(u)); },
    [](void *p, uint32_t s) { return log(p, "float_type " + unum(s)); },
    [](void *p, uint32_t s) { return log(p, "complex_type " + unum(s)); },
    [](void *p, uint32_t s) { return log(p, "bool_type " + unum(s)); },
    [](void *p, const char *t, const char **n, int64_t *v) {
      return log(p, "enum_type " + text(t) + " " + names(n, v));
    },
    [](void *p) { return log(p, "pointer_type"); },
    [](void *p, int c, bool v) { return log(p, "function_type " + num(c) + " " + num(v)); },
    [](void *p) { return log(p, "reference_type"); },
    [](void *p, int64_t l, int64_t u) { return log(p, "range_type " + num(l) + " " + num(u)); },
    [](void *p, int64_t l, int64_t u, bool s) {
      return log(p, "array_type " + num(l) + " " + num(u) + " " + num(s));
    },
    [](void *p, bool b) { return log(p, "set_type " + num(b)); },
    [](void *p) { return log(p, "offset_type"); },
    [](void *p, bool d, int c, bool v) {
      return log(p, "method_type " + num(d) + " " + num(c) + " " + num(v));
    },
    [](void *p) { return log(p, "const_type"); },
    [](void *p) { return log(p, "volatile_type"); },
    [](void *p, const char *t, uint32_t id, bool s, uint32_t size) {
      return log(p, "start_struct_type " + text(t) + " " + unum(id) + " " + num(s) + " " + unum(size));
    },
    [](void *p, const char *n, uint32_t bp, uint32_t bs, debug_member_visibility v) {
      return log(p, "struct_field " + text(n) + " " + unum(bp) + " " + unum(bs) + " " + unum(v));
    },
    [](void *p) { return log(p, "end_struct_type"); },
    [](void *p, const char *t, uint32_t id, bool s, uint32_t size, bool vp, bool own) {
      return log(p, "start_class_type " + text(t) + " " + unum(id) + " " + num(s) + " " +
                        unum(size) + " " + num(vp) + " " + num(own));
    },
    [](void *p, const char *n, const char *ph, debug_member_visibility v) {
      return log(p, "class_static_member " + text(n) + " " + text(ph) + " " + unum(v));
    },
    [](void *p, uint32_t bp, bool vi, debug_member_visibility v) {
      return log(p, "class_baseclass " + unum(bp) + " " + num(vi) + " " + unum(v));
    },
    [](void *p, const char *n) { return log(p, "class_start_method " + text(n)); },
    [](void *p, const char *ph, debug_member_visibility v, bool c, bool vo, int64_t off, bool ctx) {
      return log(p, "class_method_variant " + text(ph) + " " + unum(v) + " " + num(c) + " " +
                        num(vo) + " " + num(off) + " " + num(ctx));
    },
    [](void *p, const char *ph, debug_member_visibility v, bool c, bool vo) {
      return log(p, "class_static_method_variant " + text(ph) + " " + unum(v) + " " + num(c) +
                        " " + num(vo));
    },
    [](void *p) { return log(p, "class_end_method"); },
    [](void *p) { return log(p, "end_class_type"); },
    [](void *p, const char *n) { return log(p, "typedef_type " + text(n)); },
    [](void *p, const char *n, uint32_t id, debug_kind k) {
      return log(p, "tag_type " + text(n) + " " + unum(id) + " " + unum(k));
    },
    [](void *p, const char *n) { return log(p, "define_typedef " + text(n)); },
    [](void *p, const char *n) { return log(p, "define_tag " + text(n)); },
    [](void *p, const char *n, uint64_t v) { return log(p, "int_constant " + text(n) + " " + unum(v)); },
    [](void *p, const char *n, double v) {
      char b[64];
      std::snprintf(b, sizeof b, "%g", v);
      return log(p, "float_constant " + text(n) + " " + b);
    },
    [](void *p, const char *n, uint64_t v) { return log(p, "typed_constant " + text(n) + " " + unum(v)); },
    [](void *p, const char *n, debug_variable_kind k, uint64_t v) {
      return log(p, "variable " + text(n) + " " + unum(k) + " " + unum(v));
    },
    [](void *p, const char *n, bool g) { return log(p, "start_function " + text(n) + " " + num(g)); },
    [](void *p, const char *n, debug_parameter_kind k, uint64_t v) {
      return log(p, "function_parameter " + text(n) + " " + unum(k) + " " + unum(v));
    },
    [](void *p, uint64_t a) { return log(p, "start_block " + unum(a)); },
    [](void *p, uint64_t a) { return log(p, "end_block " + unum(a)); },
    [](void *p) { return log(p, "end_function"); },
    [](void *p, const char *f, uint64_t l, uint64_t a) {
      return log(p, "lineno " + text(f) + " " + unum(l) + " " + unum(a));
    },
};

// The writer made here leaves fail_at empty, so none of its callbacks refuses a call and a false
// result comes from the walk itself. The lines logged up to that point are returned either way. A
// test that wants a failing callback has to run debug_write_all with its own recording_writer.
std::vector<std::string> record_walk(debug_info_handle *info, bool *ok) {
  recording_writer w;
  bool result = debug_write_all(info, &recording_ops, &w);
  if (ok != nullptr) *ok = result;
  return w.calls;
}
