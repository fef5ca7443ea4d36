#!/usr/bin/env python3
"""Stack bound of the MIPS module build.

Reads what the compiler wrote beside every object of the module build
(-fstack-usage: .su, -fcallgraph-info=su: .ci, -fdump-ipa-cgraph: .cgraph,
-fdump-tree-optimized: .optimized):

- fails if a function of the driver core has a frame above the limit, or a
  frame of dynamic size;
- walks the call graph from the entry (poe_ioctl) through the core, the C
  platform and the stand-in SDK modules and prints the deepest chain with its
  total. An indirect call may reach any core function whose address is taken
  (the operations of the table and the functions of constexpr rows); kernel
  functions count as 0 bytes and are listed by name;
- fails if that total reaches the goal, or if the graph has a cycle;
- writes the reachable graph as Graphviz (--dot).

  stack-bound.py --build OUT [--core OUT/poe/core] [--entry poe_ioctl]
                 [--limit 512] [--goal 1536] [--dot FILE]
"""
import argparse
import os
import re
import subprocess
import sys

NODE_RE = re.compile(r'^node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
BYTES_RE = re.compile(r'\\n(\d+) bytes \(([^)]*)\)')
CGRAPH_SYM_RE = re.compile(r'^(\S+)/\d+ \(')
INDIRECT = "__indirect_call"
FUNC_RE = re.compile(r'^;; Function (.*) \((\S+), funcdef_no=')
PTR_DECL_RE = re.compile(r'^  (.*\(\*<T[0-9a-f]+>\) \((.*)\)) ([A-Za-z_][\w.]*);$')
CALL_RE = re.compile(r'^  (?:\S+ = )?([A-Za-z_][\w.:<>{}, ]*?(?:_\d+\(D\))?) \((.*)\);'
                     r'(?: \[[^]]*\])*\s*$')
FN_PTR_PARAM_RE = re.compile(r'\(\*(?:<T[0-9a-f]+>|\w+)\) \(')
LOAD_RE = re.compile(r'^  (\S+) = (\w+?)_\d+\(D\)->\w+;$')

# Spellings of the same type in GIMPLE dumps and demangled names.
FIXED_WIDTH = {
    "int8_t": "signed char", "uint8_t": "unsigned char", "int16_t": "short",
    "uint16_t": "unsigned short", "int32_t": "int", "uint32_t": "unsigned int",
    "int64_t": "long long", "uint64_t": "unsigned long long", "size_t": "unsigned int",
    "ssize_t": "int", "uintptr_t": "unsigned int", "intptr_t": "int",
}
MULTIWORD = [
    ("long long unsigned int", "unsigned long long"), ("long long int", "long long"),
    ("long unsigned int", "unsigned long"), ("short unsigned int", "unsigned short"),
    ("long int", "long"), ("short int", "short"), ("unsigned char", "unsigned char"),
]
BUILTIN_WORDS = {"int", "char", "short", "long", "unsigned", "signed", "bool", "void"}


def split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return parts


def norm_type(t, named=False):
    t = re.sub(r"\b(const|volatile|struct|union|enum|class)\b", " ", t)
    t = re.sub(r"(\(anonymous namespace\)|\{anonymous\}|[A-Za-z_]\w*)::", "", t)
    t = re.sub(r"([*&])", r" \1 ", t)
    words = t.split()
    if named and len(words) >= 2 and words[-1] not in ("*", "&") \
            and words[-1] not in BUILTIN_WORDS:
        words = words[:-1]  # the parameter's name
    t = " ".join(words)
    for a, b in MULTIWORD:
        t = re.sub(r"\b" + a + r"\b", b, t)
    words = []
    for w in t.split():
        w = FIXED_WIDTH.get(w, w)
        if re.fullmatch(r"[A-Za-z_]\w*_t", w):
            w = w[:-2]
        words.append(w)
    return re.sub(r" ?([*&]) ?", r"\1", " ".join(words)).strip()


def norm_params(text, named=False):
    params = [norm_type(p, named) for p in split_top(text)]
    return tuple(p for p in params if p != "void")


def last_paren_group(text):
    """The text inside the last top-level parentheses of text."""
    end = text.rfind(")")
    depth = 0
    for i in range(end, -1, -1):
        if text[i] == ")":
            depth += 1
        elif text[i] == "(":
            depth -= 1
            if depth == 0:
                return text[i + 1:end]
    return ""


def asm_name(title):
    """A .ci title without the source file that local symbols carry."""
    m = re.match(r"^/.*?\.(?:cpp|cc|c|h):(.+)$", title)
    return m.group(1) if m else title


class Gimple:
    """What the .optimized dumps say about one function."""

    def __init__(self, asm, printed):
        self.asm = asm
        self.printed = printed
        self.params = []      # parameter names, in order
        self.defn = ()        # normalised parameter types of the definition
        self.indirect = []    # (kind, parameter or None, normalised pointer type)
        self.direct = []      # (printed callee name, [argument texts])


def load_gimple(build):
    """Per function (asm name), from every .optimized dump."""
    funcs = {}
    for dump in files_under(build, ".optimized"):
        g, header_next, ptrs, loads, last = None, False, {}, {}, ""
        with open(dump, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = FUNC_RE.match(line)
                if m:
                    g = funcs.setdefault(m.group(2), Gimple(m.group(2), m.group(1)))
                    header_next, ptrs, loads = True, {}, {}
                    continue
                if g is None:
                    continue
                # The definition is the line just before the body's "{".
                if header_next and line.strip() and line.rstrip() != "{":
                    last = line
                    continue
                if header_next and line.rstrip() == "{":
                    header_next = False
                    if "(" in last:
                        params = last_paren_group(last.strip())
                        g.defn = norm_params(params, named=True)
                        for prm in split_top(params):
                            words = prm.split()
                            if not words:
                                continue
                            g.params.append(words[-1])
                            # Pointer parameters are called as name_N(D). A
                            # pointer type spelled through a typedef prints
                            # the typedef's name in place of <T...>.
                            if FN_PTR_PARAM_RE.search(prm):
                                ptrs[words[-1]] = norm_params(
                                    last_paren_group(prm[: prm.rfind(words[-1])]))
                    continue
                m = PTR_DECL_RE.match(line)
                if m:
                    ptrs[m.group(3)] = norm_params(m.group(2))
                    continue
                m = LOAD_RE.match(line)
                if m:
                    loads[m.group(1)] = m.group(2)
                    continue
                m = CALL_RE.match(line)
                if not m:
                    continue
                callee, args = m.group(1), m.group(2)
                base = re.sub(r"_\d+\(D\)$", "", callee)
                if callee.endswith("(D)") and base in ptrs:
                    g.indirect.append(("param", base, ptrs[base]))
                elif callee in ptrs:
                    if callee in loads and loads[callee] in g.params:
                        g.indirect.append(("param-field", loads[callee], ptrs[callee]))
                    else:
                        g.indirect.append(("other", None, ptrs[callee]))
                elif not callee.startswith("_") and "(D)" not in callee:
                    g.direct.append((callee, [a.strip() for a in split_top(args)]))
    return funcs


def load_var_refs(core):
    """What each variable of the core references (rows naming functions and
    other rows): variable name (last component) -> set of names."""
    refs = {}
    for dump in files_under(core, ".cgraph"):
        current, is_var = None, False
        with open(dump, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line and not line[0].isspace() and "/" in line and " @0x" in line:
                    head = line.split(" (", 1)[0]
                    current = re.sub(r"/\d+$", "", head).split()[-1]
                    is_var = False
                    continue
                if current is None:
                    continue
                if line.strip().startswith("Type: variable"):
                    is_var = True
                elif is_var and line.strip().startswith("References:"):
                    names = re.findall(r"([^\s/]+)/\d+ \(", line)
                    refs.setdefault(last_part(current), set()).update(
                        n if n.startswith("_Z") or "::" not in n else last_part(n) for n in names)
    return refs


def last_part(name):
    return name.split("::")[-1]


def files_under(root, suffix):
    for dirpath, _, names in os.walk(root):
        for n in sorted(names):
            if n.endswith(suffix):
                yield os.path.join(dirpath, n)


def demangle(names):
    names = sorted(set(names))
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                             text=True, check=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        out = names
    return dict(zip(names, out))


class Fn:
    def __init__(self, title, obj, where, size, kind):
        self.title = title
        self.obj = obj
        self.where = where
        self.size = size
        self.kind = kind
        self.calls = []  # (target title, call site)


def load_graph(build):
    """Defined functions keyed by (object, title), plus a global index."""
    fns = {}
    by_title = {}
    for ci in files_under(build, ".ci"):
        obj = ci[: -len(".ci")]
        local = {}
        pending = []
        with open(ci, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = NODE_RE.match(line)
                if m:
                    title, label = m.group(1), m.group(2)
                    b = BYTES_RE.search(label)
                    if b:
                        parts = label.split("\\n")
                        where = parts[1] if len(parts) > 1 else "?"
                        fn = Fn(title, obj, where, int(b.group(1)), b.group(2))
                        local[title] = fn
                    continue
                m = EDGE_RE.match(line)
                if m:
                    site = re.search(r'label: "([^"]*)"', line[m.end():])
                    pending.append((m.group(1), m.group(2), site.group(1) if site else ""))
        for src, dst, site in pending:
            if src in local:
                local[src].calls.append((dst, site))
        for title, fn in local.items():
            fns[(obj, title)] = fn
            by_title.setdefault(title, []).append(fn)
    return fns, by_title


def address_taken(core):
    """Asm names of core functions whose address is taken."""
    taken = set()
    for dump in files_under(core, ".cgraph"):
        current = None
        with open(dump, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = CGRAPH_SYM_RE.match(line)
                if m:
                    current = m.group(1)
                elif current and line.strip() == "Address is taken.":
                    taken.add(current)
    return taken


def check_frames(core, limit):
    bad = []
    frames = []
    for su in files_under(core, ".su"):
        with open(su, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) != 3:
                    continue
                where, size, kind = parts[0], int(parts[1]), parts[2]
                frames.append((size, where, kind))
                if size > limit or (kind.startswith("dynamic") and "bounded" not in kind):
                    bad.append((size, where, kind))
    return frames, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--core")
    ap.add_argument("--entry", default="poe_ioctl")
    ap.add_argument("--limit", type=int, default=512)
    ap.add_argument("--goal", type=int, default=1536)
    ap.add_argument("--dot")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    core = os.path.abspath(args.core or os.path.join(build, "poe", "core"))
    status = 0

    frames, bad = check_frames(core, args.limit)
    if not frames:
        print(f"error: no .su files under {core}: was the core built with -fstack-usage?")
        return 1
    frames.sort(reverse=True)
    print(f"core frames: {len(frames)} functions, largest {frames[0][0]} bytes "
          f"(limit {args.limit}); the five largest:")
    for size, where, kind in frames[:5]:
        print(f"  {size:5d}  {kind:8s} {where}")
    for size, where, kind in bad:
        print(f"error: core frame {size} bytes ({kind}) above {args.limit}: {where}")
        status = 1

    fns, by_title = load_graph(build)
    taken = address_taken(core)
    gimple = load_gimple(build)
    var_refs = load_var_refs(core)
    core_prefix = core + os.sep
    taken_fns = sorted((fn for fn in fns.values()
                        if fn.obj.startswith(core_prefix) and asm_name(fn.title) in taken),
                       key=lambda fn: fn.title)
    demangled = demangle(asm_name(fn.title) for fn in taken_fns
                         if asm_name(fn.title).startswith("_Z"))
    by_type = {}
    for fn in taken_fns:
        name = asm_name(fn.title)
        if name.startswith("_Z"):
            params = norm_params(last_paren_group(demangled.get(name, "")))
        elif name in gimple and gimple[name].params:
            params = gimple[name].defn
        else:
            print(f"error: no parameter types for address-taken {name}")
            status = 1
            continue
        by_type.setdefault(params, []).append(fn)
    fns_by_asm = {}
    for fn in fns.values():
        fns_by_asm.setdefault(asm_name(fn.title), []).append(fn)
    asm_of_printed = {}
    for g in gimple.values():
        asm_of_printed.setdefault(g.printed, set()).add(g.asm)
    callers = {}
    for g in gimple.values():
        for callee, actual in g.direct:
            for asm in asm_of_printed.get(callee, ()):
                callers.setdefault(asm, []).append((g, actual))

    def closure(var, seen):
        """Functions reachable from a variable through the rows it names."""
        out = set()
        for n in var_refs.get(var, ()):
            if n in var_refs and n not in seen:
                seen.add(n)
                out |= closure(n, seen)
            elif n not in var_refs:
                out.add(n)
        return out

    flow_memo = {}

    def param_flow(asm, pname, depth=0, caller_asm=None):
        """The functions a parameter can carry (directly, or through the rows
        it points to), from the arguments of every direct call (of the calls
        made by caller_asm only, when it makes any); None when a caller passes
        something this cannot follow."""
        key = (asm, pname, caller_asm)
        if key in flow_memo:
            return flow_memo[key]
        flow_memo[key] = None  # a cycle of parameter passing: give up
        g = gimple.get(asm)
        sites = callers.get(asm, [])
        if caller_asm is not None and any(c.asm == caller_asm for c, _ in sites):
            sites = [(c, a) for c, a in sites if c.asm == caller_asm]
        if g is None or pname not in g.params or asm in taken or not sites or depth > 8:
            return None
        i = g.params.index(pname)
        out = set()
        for caller, actual in sites:
            if i >= len(actual):
                return None
            a = actual[i]
            m = re.fullmatch(r"(\w+?)_\d+\(D\)", a)
            if a in asm_of_printed:
                out |= asm_of_printed[a]
            elif a.startswith("&") and re.fullmatch(r"&[\w:{}]+(\.\w+)*", a):
                var = last_part(a[1:].split(".")[0])
                out |= closure(var, {var})
            elif m and m.group(1) in caller.params:
                sub = param_flow(caller.asm, m.group(1), depth + 1)
                if sub is None:
                    return None
                out |= sub
            else:
                return None
        flow_memo[key] = out
        return out

    resolved = {}
    problems = []

    def indirect_targets(fn, caller=None):
        caller_asm = asm_name(caller.title) if caller is not None else None
        key = (fn.obj, fn.title, caller_asm)
        if key in resolved:
            return resolved[key]
        g = gimple.get(asm_name(fn.title))
        if g is None or not g.indirect:
            problems.append(f"{asm_name(fn.title)} calls through a pointer that is not in the "
                            ".optimized dump: every address-taken function assumed")
            resolved[key] = taken_fns
            return taken_fns
        targets = []
        for kind, pname, ptype in g.indirect:
            by_t = by_type.get(ptype, [])
            flow = param_flow(g.asm, pname, caller_asm=caller_asm) if kind != "other" else None
            if flow is None:
                targets.extend(by_t)
            elif kind == "param":
                targets.extend(f for a in sorted(flow) for f in fns_by_asm.get(a, []))
            else:
                targets.extend(f for f in by_t if asm_name(f.title) in flow)
        resolved[key] = list(dict.fromkeys(targets))
        return resolved[key]

    def resolve(caller, title):
        local = fns.get((caller.obj, title))
        if local:
            return [local]
        return by_title.get(title, [])

    # The core has no recursion; a call through a pointer that would reach a
    # function already on the chain is one the pointer cannot make (two
    # pointers of the same type holding different functions). Such targets
    # are left out and counted; a cycle of direct calls is an error.
    memo = {}
    external = set()
    on_path = []
    hops = []  # hops[i]: whether on_path[i] called on_path[i + 1] through a pointer
    cycles = []
    pruned_edges = set()
    visited = {}

    def worst(fn, caller=None):
        """(total bytes, chain, pruned) of the deepest path starting in fn,
        called from caller."""
        g = gimple.get(asm_name(fn.title))
        # Calls through a parameter depend on what the caller passed.
        by_caller = g is not None and any(k != "other" for k, _, _ in g.indirect)
        ctx = asm_name(caller.title) if by_caller and caller is not None else None
        key = (fn.obj, fn.title, ctx)
        if key in memo:
            return memo[key]
        on_path.append(fn)
        hops.append(None)
        best = (0, [])
        pruned = False
        for title, site in fn.calls:
            if title == INDIRECT:
                targets = indirect_targets(fn, caller)
            else:
                targets = resolve(fn, title)
                if not targets:
                    external.add(title)
                    continue
            for t in targets:
                if t in on_path:
                    start = on_path.index(t)
                    if title == INDIRECT or any(hops[start:-1]):
                        pruned_edges.add((fn.title, t.title))
                    else:
                        cycles.append(on_path[start:] + [t])
                    pruned = True
                    continue
                hops[-1] = title == INDIRECT
                cand = worst(t, fn)
                pruned = pruned or cand[2]
                # On equal bytes the longer chain shows more of the path.
                if (cand[0], len(cand[1])) > (best[0], len(best[1])):
                    how = f"{site} (indirect)" if title == INDIRECT else site
                    best = (cand[0], [(t, how)] + cand[1][1:])
        on_path.pop()
        hops.pop()
        result = (fn.size + best[0], [(fn, "")] + best[1], pruned)
        vkey = (fn.obj, fn.title)
        visited[vkey] = max(visited.get(vkey, 0), result[0])
        # A result that depended on the chain above is not reused elsewhere.
        if not pruned:
            memo[key] = result
        return result

    entries = by_title.get(args.entry, [])
    if not entries:
        print(f"error: entry {args.entry} not found in the call graph under {build}")
        return 1
    total, chain, _ = max((worst(e) for e in entries), key=lambda r: r[0])
    names = demangle(asm_name(fn.title) for fn, _ in chain)
    rel = lambda p: os.path.relpath(p.split(":")[0], os.getcwd()) + (
        ":" + p.split(":", 1)[1] if ":" in p else "")
    print(f"deepest chain from {args.entry}: {total} bytes (goal: under {args.goal}); "
          f"{len(taken_fns)} address-taken core functions of {len(by_type)} types")
    for fn, site in chain:
        called = f"  called at {rel(site)}" if site else ""
        name = asm_name(fn.title)
        print(f"  {fn.size:5d}  {names.get(name, name)}  [{rel(fn.where)}]{called}")
    leaf_calls = sorted({t for t, _ in chain[-1][0].calls
                         if t != INDIRECT and not resolve(chain[-1][0], t)})
    if leaf_calls:
        print(f"         then kernel code, not counted: {', '.join(leaf_calls)}")
    # The deepest chain through each operation the dispatcher reaches.
    entry = max(entries, key=lambda e: worst(e)[0])
    per_op = []
    for t in dict.fromkeys(indirect_targets(entry)):
        per_op.append((entry.size + worst(t, entry)[0], asm_name(t.title)))
    per_op.sort(reverse=True)
    if per_op:
        print(f"deepest chain through each of the {len(per_op)} operations reached from "
              f"{args.entry} (bytes; first 8):")
        opnames = demangle(n for _, n in per_op[:8])
        for total_op, n in per_op[:8]:
            print(f"  {total_op:5d}  {opnames.get(n, n)}")
    if external:
        print(f"kernel functions reached (0 bytes counted): {', '.join(sorted(external))}")
    for p in problems:
        print(f"warning: {p}")
    if pruned_edges:
        print(f"calls through pointers left out as recursion: {len(pruned_edges)} "
              "(caller, target) pairs")
    seen_cycles = set()
    for cyc in cycles:
        text = " -> ".join(asm_name(fn.title) for fn in cyc)
        if text not in seen_cycles:
            seen_cycles.add(text)
            print("error: recursion through direct calls: " + text)
            status = 1
    if total >= args.goal:
        print(f"error: deepest chain {total} bytes is not under {args.goal}")
        status = 1

    if args.dot:
        reach = list(visited)
        allnames = demangle([k[1] for k in reach] + list(external))
        with open(args.dot, "w", encoding="utf-8") as out:
            out.write("digraph poe_stack {\n  rankdir=LR; node [shape=box, fontsize=10];\n")
            for obj, title in reach:
                fn = fns[(obj, title)]
                out.write(f'  "{title}" [label="{allnames.get(title, title)}\\n'
                          f'{fn.size} B, worst {visited[(obj, title)]} B"];\n')
            for obj, title in reach:
                fn = fns[(obj, title)]
                seen = set()
                for t, _ in fn.calls:
                    targets = ([x.title for x in indirect_targets(fn)] if t == INDIRECT
                               else [t])
                    for d in targets:
                        if d not in seen:
                            seen.add(d)
                            style = ' [style=dashed]' if t == INDIRECT else ''
                            out.write(f'  "{title}" -> "{d}"{style};\n')
            out.write("}\n")
        print(f"call graph: {args.dot}")
    return status


if __name__ == "__main__":
    sys.exit(main())
