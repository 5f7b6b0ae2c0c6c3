#!/usr/bin/env python3
"""Fails a unity build whose batch would let one source see another's
file-local names.

A batch compiles its sources as one unit, so a helper in an anonymous
namespace (or a static one) of one source is in scope in every source
after it. When two sources declare the same name, the compiler says so only
if the declarations conflict; two overloads (scale(int) here, scale(long)
there) compile, and a call picks whichever fits better, also the
neighbour's. The same holds for a macro one source defines and a later one
names. So any such name, in the same scope or in one enclosing the other,
stops the build with both sources named.

Usage: unity_guard.py --target <name> --stamp <file> [--passed <file>] [--depfile <file>] <Unity folder>
"""

import argparse
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
MACRO_CALL = re.compile(r"[A-Z][A-Z0-9_]*$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)")
UNDEF = re.compile(r"^\s*#\s*undef\s+([A-Za-z_]\w*)")
# Words before a declared name that are never the name itself.
KEYWORDS = {
    "alignas", "auto", "bool", "char", "class", "const", "consteval", "constexpr", "constinit",
    "decltype", "double", "enum", "explicit", "extern", "float", "friend", "inline", "int",
    "long", "mutable", "namespace", "noexcept", "operator", "short", "signed", "static",
    "struct", "template", "thread_local", "typename", "union", "unsigned", "using", "virtual",
    "void", "volatile", "wchar_t", "char8_t", "char16_t", "char32_t", "final", "override",
    "requires", "typedef", "concept", "register",
}
# Calls that may stand before a declaration's name and hold parentheses.
WRAPPERS = {"alignas", "decltype", "noexcept", "__attribute__", "__declspec", "requires"}


def strip_literals(text):
    """Comments and string and character literals become spaces (strings a
    placeholder token "" so that extern "C" still reads), newlines stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            # A line comment ends at a newline that no backslash continues.
            while j < n and text[j - 1] == "\\":
                k = text.find("\n", j + 1)
                j = n if k < 0 else k
            out.append(" ")
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            prev = text[i - 1] if i else ""
            if c == "'" and (prev.isalnum() or prev == "_"):
                # A digit separator (1'000), or the prefix of u8'a' and its kin.
                word = re.search(r"[A-Za-z0-9_.']*$", text[max(0, i - 64):i]).group(0)
                if word[:1].isdigit() or word[:1] == ".":
                    out.append(c)
                    i += 1
                    continue
            raw = c == '"' and re.search(r"(?:^|[^A-Za-z0-9_])(?:u8|[uUL])?R$", text[max(0, i - 3):i])
            if raw:
                m = re.compile(r'"([^()\\ \n]{0,16})\(').match(text, i)
                if m:
                    end = text.find(")" + m.group(1) + '"', m.end())
                    j = n if end < 0 else end + len(m.group(1)) + 2
                    out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
                    i = j
                    continue
            i += 1
            while i < n and text[i] != c and text[i] != "\n":
                i += 2 if text[i] == "\\" else 1
            i += 1
            out.append(' "" ' if c == '"' else " 0 ")
        else:
            j = i
            while j < n and text[j] not in "/\"'":
                j += 1
            if j == i:
                j += 1
            out.append(text[i:j])
            i = j
    return "".join(out)


def split_directives(text):
    """The code without preprocessor lines, and the macros the file leaves
    defined at its end."""
    text = text.replace("\\\n", " ")
    code, defined = [], {}
    for line in text.split("\n"):
        if line.lstrip().startswith("#"):
            m = DEFINE.match(line)
            if m:
                defined[m.group(1)] = True
            m = UNDEF.match(line)
            if m:
                defined.pop(m.group(1), None)
            code.append("")
        else:
            code.append(line)
    return "\n".join(code), set(defined)


def tokens(code):
    return re.findall(r'""|::|->|[A-Za-z_]\w*|\d[\w.\']*|\S', code)


def skip_group(toks, i, open_, close):
    """The index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] == open_:
            depth += 1
        elif toks[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def strip_prefix(stmt):
    """A statement without its leading macro calls, attributes and template
    headers."""
    changed = True
    while changed and stmt:
        changed = False
        if len(stmt) > 1 and MACRO_CALL.match(stmt[0]) and stmt[1] == "(":
            stmt = stmt[skip_group(stmt, 1, "(", ")"):]
            changed = True
        elif stmt[0] == "[" and len(stmt) > 1 and stmt[1] == "[":
            stmt = stmt[skip_group(stmt, 0, "[", "]"):]
            changed = True
        elif stmt[0] == "template" and len(stmt) > 1 and stmt[1] == "<":
            stmt = stmt[skip_group(stmt, 1, "<", ">"):]
            changed = True
        elif stmt[0] in WRAPPERS and len(stmt) > 1 and stmt[1] == "(":
            stmt = stmt[skip_group(stmt, 1, "(", ")"):]
            changed = True
    return stmt


def declared_names(stmt, with_body):
    """The names a namespace-scope statement declares, with whether it is
    file-local by itself (static), and whether a body it opens ends with a
    semicolon (a class or an initializer) rather than not (a function)."""
    stmt = strip_prefix(stmt)
    if not stmt:
        return [], False, False
    static = "static" in stmt[:stmt.index("(")] if "(" in stmt else "static" in stmt
    if stmt[0] in ("using", "typedef"):
        # A type alias may be declared again only for the same type: it
        # cannot be taken for another silently. A using-declaration brings
        # a name into the scope for the sources after it (see scan).
        return [], static, True
    if stmt[0] in ("friend", "extern", "static_assert", "namespace", "export", "module", "import"):
        return [], False, True
    for kw in ("class", "struct", "union", "enum"):
        if kw in stmt and "(" not in stmt[:stmt.index(kw)] and "=" not in stmt[:stmt.index(kw)]:
            at = stmt.index(kw) + 1
            if kw == "enum" and at < len(stmt) and stmt[at] in ("class", "struct"):
                at += 1
            while at < len(stmt) and stmt[at] == "[":
                at = skip_group(stmt, at, "[", "]")
            rest = stmt[at:]
            name = rest[0] if rest and IDENT.fullmatch(rest[0]) else None
            qualified = len(rest) > 1 and rest[1] == "::"
            names = []
            # A declaration without a body (struct Row;) names nothing new:
            # its definition, wherever it is, is the one that counts.
            if name and with_body and not qualified and ("<" not in rest[1:2]):
                names.append(name)
            return names, static, True
    # A function (name before its parameters) or a variable (name before
    # its initializer or at the end); each declarator of a list counts.
    names, depth_angle, depth = [], 0, 0
    last, qualified, seen_paren = None, False, False
    i = 0
    while i < len(stmt):
        t = stmt[i]
        if t == "operator":
            return names, static, False
        if t in WRAPPERS and i + 1 < len(stmt) and stmt[i + 1] == "(":
            i = skip_group(stmt, i + 1, "(", ")")
            continue
        if t == "[" and i + 1 < len(stmt) and stmt[i + 1] == "[":
            i = skip_group(stmt, i, "[", "]")
            continue
        if t == "<" and last is not None:
            depth_angle += 1
        elif t == ">" and depth_angle:
            depth_angle -= 1
        elif depth_angle:
            pass
        elif t in ("(", "=", "[", "{"):
            if last and not qualified and last not in KEYWORDS:
                names.append(last)
            if t == "(":
                seen_paren = True
                # A function: its parameters and what follows are not names.
                return names, static, False
            # An initializer: skip to the next declarator.
            while i < len(stmt) and not (stmt[i] == "," and depth == 0):
                if stmt[i] in "([{":
                    depth += 1
                elif stmt[i] in ")]}":
                    depth -= 1
                i += 1
            last, qualified = None, False
            i += 1
            continue
        elif t == ",":
            if last and not qualified and last not in KEYWORDS:
                names.append(last)
            last, qualified = None, False
        elif t == "::":
            qualified = True
        elif IDENT.fullmatch(t):
            if last is not None and not (i and stmt[i - 1] == "::"):
                qualified = False
            last = t
        i += 1
    if last and not qualified and last not in KEYWORDS:
        names.append(last)
    return names, static, not seen_paren


def enumerators(body):
    names, depth, expect = [], 0, True
    for t in body:
        if t in "([{<":
            depth += 1
        elif t in ")]}>":
            depth -= 1
        elif t == "," and depth == 0:
            expect = True
        elif expect and depth == 0 and IDENT.fullmatch(t):
            names.append(t)
            expect = False
    return names


def scan(text):
    """The file-local names of a source ({name: [namespace path]}), the
    names it declares at namespace scope for all, the macros it leaves
    defined, and every identifier it uses."""
    code, macros = split_directives(strip_literals(text))
    toks = tokens(code)
    local, public = {}, {}
    # Each open brace at namespace scope: ("ns", name), ("anon", None),
    # ("linkage", None); a brace of anything else is skipped whole.
    scopes = []
    stmt = []
    i = 0

    def record(names, is_local):
        path = tuple(name for kind, name in scopes if kind == "ns")
        target = local if is_local else public
        for name in names:
            target.setdefault(name, set()).add(path)

    def in_anon():
        return any(kind == "anon" for kind, _ in scopes)

    while i < len(toks):
        t = toks[i]
        if t == "namespace":
            stmt = [t]
        elif t == "{":
            if stmt and stmt[0] == "namespace" or stmt[:2] == ["inline", "namespace"]:
                names = [x for x in stmt if IDENT.fullmatch(x) and x not in ("namespace", "inline")]
                if "=" in stmt:
                    names = []
                if not names:
                    scopes.append(("anon", None))
                else:
                    # namespace a::b { opens two scopes; one brace closes both.
                    scopes.append(("ns", "::".join(names)))
                stmt = []
            elif stmt[:2] == ["extern", '""'] and len(stmt) == 2:
                scopes.append(("linkage", None))
                stmt = []
            else:
                names, static, trailing = declared_names(stmt, True)
                end = skip_group(toks, i, "{", "}")
                head = strip_prefix(stmt)
                if "enum" in head and head[head.index("enum") + 1:][:1] not in (["class"], ["struct"]):
                    # An unscoped enum's enumerators are names of the scope around it.
                    names = names + enumerators(toks[i + 1:end - 1])
                record(names, static or in_anon())
                i = end
                if trailing:
                    # struct X { ... } x; or T table = { ... }; goes on to the
                    # semicolon, with a stand-in for what came before.
                    stmt = ["int"]
                    continue
                stmt = []
                continue
        elif t == "(":
            # Braces within parentheses (a macro's arguments, a call's
            # initializer lists) open no scope.
            end = skip_group(toks, i, "(", ")")
            stmt.extend(toks[i:end])
            i = end
            continue
        elif t == "}":
            if scopes:
                scopes.pop()
            stmt = []
        elif t == ";":
            head = strip_prefix(stmt)
            if head[:1] == ["using"] and "=" not in head and "namespace" not in head:
                # using x::name; declares name here as x declares it: the
                # same in every source that says so, a clash with a helper.
                names = [t for t in head if IDENT.fullmatch(t)][-1:]
                record(names, False)
            else:
                names, static, _ = declared_names(stmt, False)
                record(names, static or in_anon())
            stmt = []
        else:
            stmt.append(t)
        i += 1
    used = set(t for t in toks if IDENT.fullmatch(t))
    return local, public, macros, used


def related(a, b):
    """Whether lookup from one namespace can reach the other's names."""
    return a[:len(b)] == b or b[:len(a)] == a


def check_batch(sources):
    """The clashes among the sources of one batch, as messages."""
    scanned = []
    for path in sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            scanned.append((path, scan(f.read())))
    problems = []
    for ia, (a, (local_a, public_a, macros_a, used_a)) in enumerate(scanned):
        for ib, (b, (local_b, public_b, macros_b, used_b)) in enumerate(scanned):
            if ib == ia:
                continue
            for name, paths_a in sorted(local_a.items()):
                others = local_b.get(name, set()) | public_b.get(name, set())
                if ib < ia and name in local_b:
                    continue  # reported once, from the earlier source
                hit = sorted(pb for pa in paths_a for pb in others if related(pa, pb))
                if hit:
                    scope = "::".join(hit[0]) or "the global namespace"
                    problems.append(f"'{name}' is file-local in {os.path.basename(a)} and also "
                                    f"declared in {os.path.basename(b)} (in {scope})")
            if ib > ia:
                for name in sorted(macros_a & (used_b | macros_b)):
                    problems.append(f"macro '{name}' of {os.path.basename(a)} is still defined in "
                                    f"{os.path.basename(b)}, which names it")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--passed", help="written once, the first time the batches pass")
    parser.add_argument("--depfile")
    parser.add_argument("unity_folder")
    args = parser.parse_args()
    batches = sorted(
        os.path.join(args.unity_folder, name) for name in os.listdir(args.unity_folder)
        if re.fullmatch(r"unity_\d+_\w+\.\w+", name)) if os.path.isdir(args.unity_folder) else []
    read = list(batches)
    failures = []
    for batch in batches:
        with open(batch, encoding="utf-8") as f:
            sources = [s for s in INCLUDE.findall(f.read()) if os.path.isfile(s)]
        read += sources
        for problem in check_batch(sources):
            failures.append(f"{args.target}: {os.path.basename(batch)}: {problem}")
    if failures:
        for failure in failures:
            print(f"unity guard: {failure}", file=sys.stderr)
        print("unity guard: rename the helper, or compile the source alone "
              "(set_source_files_properties(... PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON))",
              file=sys.stderr)
        return 1
    if args.depfile:
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write(args.stamp.replace(" ", "\\ ") + ": " +
                    " ".join(p.replace(" ", "\\ ") for p in read) + "\n")
    if args.passed and not os.path.exists(args.passed):
        with open(args.passed, "w", encoding="utf-8") as f:
            f.write("")
    with open(args.stamp, "w", encoding="utf-8") as f:
        f.write("")
    return 0


if __name__ == "__main__":
    sys.exit(main())
