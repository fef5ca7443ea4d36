#!/usr/bin/env python3
"""The tables of code sites that the kernel patches when it loads a module.

    check-sites.py --object OBJECT...   before the link: no section outside a
                                        COMDAT group points into the group
    check-sites.py --module MODULE...   after the link: each site once, and
                                        only sites that exist

An inline function or template instance is a COMDAT group in every object
that uses it, and linking keeps one copy. A table beside the group (the
__mcount_loc of -mrecord-mcount, the __patchable_function_entries of
-fpatchable-function-entry, objtool's .return_sites and .orc_unwind_ip, ...)
that names the group's section by its section symbol is not dropped with the
copy: ld -r either fails with "defined in discarded section" or redirects the
entry to the copy it kept, and the kernel then patches that copy twice
(apply_returns: "missing return thunk", a WARNING). --object names such a
section in the compiled object, before the link can fail or hide it;
--module fails on a table that names a site twice or names no site.

Reads ELF32 and ELF64 of either byte order with the standard library only.
"""
import struct
import sys

SHT_RELA, SHT_REL, SHT_GROUP, SHT_SYMTAB = 4, 9, 17, 2
SHF_ALLOC, SHF_GROUP = 0x2, 0x200
STT_SECTION = 3
GRP_COMDAT = 1
SHN_UNDEF, SHN_LORESERVE = 0, 0xFF00

# Tables of one code address an entry: each site at most once.
SITE_TABLES = {
    ".return_sites", ".retpoline_sites", ".call_sites", ".ibt_endbr_seal", ".cfi_sites",
    "__mcount_loc", "__patchable_function_entries", ".orc_unwind_ip", ".smp_locks",
}
# Tables of records whose first field is the site: entry size by ELF machine.
RECORD_TABLES = {
    ".static_call_sites": {62: 8},
    "__jump_table": {62: 16, 8: 12},
}
# Further tables the kernel reads at load: every entry must name a live site.
OTHER_TABLES = {".altinstructions", "__ex_table", "__bug_table", ".parainstructions",
                ".static_call.text", "__tracepoints_ptrs", ".init_array", ".ctors"}


class Elf:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF":
            raise ValueError(f"{path}: not an ELF file")
        self.is64 = d[4] == 2
        self.end = "<" if d[5] == 1 else ">"
        e = self.end
        if self.is64:
            (self.machine,) = struct.unpack_from(e + "H", d, 18)
            shoff, = struct.unpack_from(e + "Q", d, 40)
            shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", d, 58)
        else:
            (self.machine,) = struct.unpack_from(e + "H", d, 18)
            shoff, = struct.unpack_from(e + "I", d, 32)
            shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", d, 46)
        fmt = e + ("IIQQQQIIQQ" if self.is64 else "IIIIIIIIII")
        self.sections = []
        for i in range(shnum):
            (name, typ, flags, _addr, off, size, link, info, _align,
             entsize) = struct.unpack_from(fmt, d, shoff + i * shentsize)
            self.sections.append(dict(name_off=name, type=typ, flags=flags, off=off, size=size,
                                      link=link, info=info, entsize=entsize))
        strtab = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._str(strtab, s["name_off"])
        self._symbols = {}

    def _str(self, strtab, off):
        start = strtab["off"] + off
        return self.data[start:self.data.index(b"\0", start)].decode()

    def symbols(self, index):
        if index not in self._symbols:
            sec = self.sections[index]
            strtab = self.sections[sec["link"]]
            e = self.end
            syms = []
            for off in range(sec["off"], sec["off"] + sec["size"], sec["entsize"]):
                if self.is64:
                    name, info, _other, shndx, value, _size = struct.unpack_from(
                        e + "IBBHQQ", self.data, off)
                else:
                    name, value, _size, info, _other, shndx = struct.unpack_from(
                        e + "IIIBBH", self.data, off)
                syms.append(dict(name=self._str(strtab, name), type=info & 0xF,
                                 bind=info >> 4, shndx=shndx, value=value))
            self._symbols[index] = syms
        return self._symbols[index]

    def relocations(self, rel_sec):
        """(offset, symbol or None, addend) of each relocation of rel_sec."""
        e = self.end
        syms = self.symbols(rel_sec["link"])
        target = self.sections[rel_sec["info"]]
        rela = rel_sec["type"] == SHT_RELA
        if self.is64:
            fmt = e + ("QQq" if rela else "QQ")
        else:
            fmt = e + ("IIi" if rela else "II")
        size = struct.calcsize(fmt)
        out = []
        for off in range(rel_sec["off"], rel_sec["off"] + rel_sec["size"], size):
            fields = struct.unpack_from(fmt, self.data, off)
            r_offset, r_info = fields[0], fields[1]
            if self.is64:
                sym_index, typ = r_info >> 32, r_info & 0xFFFFFFFF
            else:
                sym_index, typ = r_info >> 8, r_info & 0xFF
            if rela:
                addend = fields[2]
            else:
                # REL (32-bit MIPS): the addend is the word being relocated.
                (addend,) = struct.unpack_from(e + "i", self.data, target["off"] + r_offset)
            if typ == 0:
                continue
            out.append((r_offset, syms[sym_index] if sym_index else None, addend))
        return out

    def groups(self):
        """Section index -> name of the COMDAT group that holds it."""
        member = {}
        for s in self.sections:
            if s["type"] != SHT_GROUP:
                continue
            words = struct.unpack_from(self.end + "I" * (s["size"] // 4), self.data, s["off"])
            if not words or not words[0] & GRP_COMDAT:
                continue
            signature = self.symbols(s["link"])[s["info"]]["name"]
            for index in words[1:]:
                member[index] = signature
        return member

    def relocation_sections(self):
        for s in self.sections:
            if s["type"] in (SHT_REL, SHT_RELA):
                yield s, self.sections[s["info"]]


def check_object(elf):
    """Sections outside a COMDAT group that point into one."""
    errors = []
    member = elf.groups()
    for rel_sec, target in elf.relocation_sections():
        target_index = rel_sec["info"]
        if not target["flags"] & SHF_ALLOC or target_index in member:
            continue
        named = set()
        for _off, sym, _addend in elf.relocations(rel_sec):
            if sym is None or sym["shndx"] in (SHN_UNDEF,) or sym["shndx"] >= SHN_LORESERVE:
                continue
            # A global symbol resolves to the copy the link keeps; a section
            # or local symbol stays bound to this object's copy.
            if sym["type"] != STT_SECTION and sym["bind"] != 0:
                continue
            if sym["shndx"] in member:
                named.add(member[sym["shndx"]])
        for group in sorted(named):
            errors.append(f"section {target['name']} refers to COMDAT group {group}, "
                          f"which the link may discard (a dangling or duplicate entry)")
    return errors


def site(elf, sym, addend):
    """(section name, offset) of the address a relocation names, or None."""
    if sym is None or sym["shndx"] == SHN_UNDEF or sym["shndx"] >= SHN_LORESERVE:
        return None
    sec = elf.sections[sym["shndx"]]
    offset = sym["value"] + addend
    if offset < 0 or offset > sec["size"]:
        return None
    return sec["name"], offset


def check_module(elf):
    errors = []
    counts = {}
    for rel_sec, target in elf.relocation_sections():
        name = target["name"]
        record = RECORD_TABLES.get(name, {}).get(elf.machine)
        if name not in SITE_TABLES and name not in OTHER_TABLES and name not in RECORD_TABLES:
            continue
        seen = {}
        n = 0
        for off, sym, addend in elf.relocations(rel_sec):
            undefined_ok = sym is not None and sym["shndx"] == SHN_UNDEF and sym["name"]
            where = site(elf, sym, addend)
            if where is None:
                if undefined_ok and name not in SITE_TABLES:
                    continue  # a kernel object (a static key, a bug hook)
                what = sym["name"] if sym else "no symbol"
                errors.append(f"{name}+{off:#x} names no site ({what}{addend:+#x})")
                continue
            if name in SITE_TABLES or (record and off % record == 0):
                n += 1
                if where in seen:
                    errors.append(f"{name} names {where[0]}+{where[1]:#x} twice "
                                  f"(entries {seen[where]:#x} and {off:#x})")
                seen[where] = off
        counts[name] = n
    return errors, counts


def main(argv):
    if len(argv) < 3 or argv[1] not in ("--object", "--module"):
        print(__doc__.split("\n\n")[0], file=sys.stderr)
        return 2
    status = 0
    for path in argv[2:]:
        elf = Elf(path)
        if argv[1] == "--object":
            errors = check_object(elf)
        else:
            errors, counts = check_module(elf)
        for e in errors:
            print(f"error: {path}: {e}", file=sys.stderr)
        if errors:
            status = 1
        elif argv[1] == "--module":
            listed = ", ".join(f"{n} {k}" for k, n in sorted(counts.items()) if k in SITE_TABLES
                               or k in RECORD_TABLES)
            print(f"{path.rsplit('/', 1)[-1]} site tables ok: each site once"
                  + (f" ({listed})" if listed else ""))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
