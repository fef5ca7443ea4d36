#!/usr/bin/env python3
"""Stack bound of the MIPS module build.

Reads what the compiler wrote beside every object of the module build
(-fstack-usage: .su, -fcallgraph-info=su: .ci, -fdump-ipa-cgraph: .cgraph):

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
    core_prefix = core + os.sep
    indirect_targets = sorted(
        {fn for fs in (by_title.get(t, []) for t in taken) for fn in fs
         if fn.obj.startswith(core_prefix)}, key=lambda fn: fn.title)

    def resolve(caller, title):
        local = fns.get((caller.obj, title))
        if local:
            return [local]
        return by_title.get(title, [])

    memo = {}
    external = set()
    on_path = []
    cycles = []

    def worst(fn):
        """(total bytes, chain) of the deepest path starting in fn."""
        key = (fn.obj, fn.title)
        if key in memo:
            return memo[key]
        if fn in on_path:
            cycles.append(on_path[on_path.index(fn):] + [fn])
            return (0, [])
        on_path.append(fn)
        best = (0, [])
        for title, site in fn.calls:
            if title == INDIRECT:
                targets = indirect_targets
            else:
                targets = resolve(fn, title)
                if not targets:
                    external.add(title)
                    continue
            for t in targets:
                cand = worst(t)
                if cand[0] > best[0]:
                    how = f"{site} (indirect)" if title == INDIRECT else site
                    best = (cand[0], [(t, how)] + cand[1][1:])
        on_path.pop()
        total = fn.size + best[0]
        memo[key] = (total, [(fn, "")] + best[1])
        return memo[key]

    entries = by_title.get(args.entry, [])
    if not entries:
        print(f"error: entry {args.entry} not found in the call graph under {build}")
        return 1
    total, chain = max((worst(e) for e in entries), key=lambda r: r[0])
    names = demangle(fn.title for fn, _ in chain)
    rel = lambda p: os.path.relpath(p.split(":")[0], os.getcwd()) + (
        ":" + p.split(":", 1)[1] if ":" in p else "")
    print(f"deepest chain from {args.entry}: {total} bytes (goal: under {args.goal}); "
          f"{len(indirect_targets)} indirect-call targets")
    for fn, site in chain:
        called = f"  called at {rel(site)}" if site else ""
        print(f"  {fn.size:5d}  {names.get(fn.title, fn.title)}  [{rel(fn.where)}]{called}")
    leaf_calls = sorted({t for t, _ in chain[-1][0].calls
                         if t != INDIRECT and not resolve(chain[-1][0], t)})
    if leaf_calls:
        print(f"         then kernel code, not counted: {', '.join(leaf_calls)}")
    if external:
        print(f"kernel functions reached (0 bytes counted): {', '.join(sorted(external))}")
    for cyc in cycles:
        print("error: the call graph has a cycle: " + " -> ".join(fn.title for fn in cyc))
        status = 1
    if total >= args.goal:
        print(f"error: deepest chain {total} bytes is not under {args.goal}")
        status = 1

    if args.dot:
        reach = [k for k in memo]
        allnames = demangle([k[1] for k in reach] + list(external))
        with open(args.dot, "w", encoding="utf-8") as out:
            out.write("digraph poe_stack {\n  rankdir=LR; node [shape=box, fontsize=10];\n")
            for obj, title in reach:
                fn = fns[(obj, title)]
                out.write(f'  "{title}" [label="{allnames.get(title, title)}\\n'
                          f'{fn.size} B, worst {memo[(obj, title)][0]} B"];\n')
            for obj, title in reach:
                fn = fns[(obj, title)]
                seen = set()
                for t, _ in fn.calls:
                    targets = ([x.title for x in indirect_targets] if t == INDIRECT else [t])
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
