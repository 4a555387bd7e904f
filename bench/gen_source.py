#!/usr/bin/env python3
"""Writes one C source of a large generated program: FUNCS functions that
call one another, with string constants, a few record types and locals, so
that its objects carry code, relocations, read-only data and rich debugging
information.  Usage: gen_source.py UNIT FUNCS OUT.c"""
import sys

unit, funcs, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
         "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"]

lines = [
    "#ifndef EXPORT",
    "#define EXPORT",
    "#endif",
    "typedef unsigned int u32;",
    f"struct rec_{unit} {{ u32 key; const char *name; struct rec_{unit} *next; short tag[4]; }};",
    f"union val_{unit} {{ u32 word; float f; unsigned char b[4]; }};",
    f"enum kind_{unit} {{ KIND_{unit}_A, KIND_{unit}_B, KIND_{unit}_C }};",
    f"static struct rec_{unit} table_{unit}[16];",
    f"u32 counter_{unit};",
]
for i in range(funcs):
    lines.append(f"EXPORT u32 f_{unit}_{i}(u32 x, const char *s);")
# Functions of the next unit that some of these call.
for i in range(min(50, funcs)):
    lines.append(f"u32 f_{unit + 1}_{i}(u32 x, const char *s);")
for i in range(funcs):
    name = f"f_{unit}_{i}"
    w1 = words[(unit + i) % len(words)]
    w2 = words[(unit * 3 + i * 5) % len(words)]
    callee1 = f"f_{unit}_{(i * 7 + 3) % funcs}"
    callee2 = f"f_{unit + 1}_{i % 50}" if i % 97 == 0 else f"f_{unit}_{(i + 11) % funcs}"
    lines.append(f"""EXPORT u32 {name}(u32 x, const char *s)
{{
  struct rec_{unit} *r = &table_{unit}[x & 15];
  union val_{unit} v;
  enum kind_{unit} k = (enum kind_{unit})(x % 3);
  u32 h = x * 2654435761u + {i}u;
  for (int j = 0; s && s[j]; j++)
    h = (h ^ (unsigned char)s[j]) * 16777619u;
  v.word = h;
  r->key += v.b[{i % 4}];
  r->tag[{i % 4}] = (short)k;
  switch (h & 7) {{
  case 0: h += {callee1}(h >> 3, "{w1} {i} of unit {unit}"); break;
  case 1: h ^= {callee2}(h >> 5, "{w2} {w1} {i}"); break;
  case 2: r->name = "{w2}-{unit}-{i}"; h += {i * 13 % 251}u; break;
  case 3: counter_{unit} += h; break;
  default: h = (h << 7) | (h >> 25); break;
  }}
  return h + (u32)k;
}}""")
open(out, "w").write("\n".join(lines) + "\n")
