#!/usr/bin/env python3
"""Fails a unity build whose batch would let one source see another's
file-local names.

A batch compiles its sources as one unit, so a helper in an anonymous
namespace (or a static one) of one source is in scope in every source
after it. When two sources declare the same name, the compiler says so only
if the declarations conflict; two overloads (scale(int) here, scale(long)
there) compile, and a call picks whichever fits better, also the
neighbour's. The same holds for a macro one source defines and a later one
names. So any such name, in the same scope or in one enclosing the other
where the outer one's file has code within, stops the build with both
sources named.

A source brings the project headers it includes (also through other
headers): their file-local names, names for all and macros meet the other
sources' as its own do, except in the sources that include the header too.
A using-directive at namespace scope makes its namespace's names found from
there on, in the later sources of the batch too: it stops the build where
one of them declares and names such a name where the directive's names are
found, or where the namespace is a library's (whose names are not read here)
and a later source has code in the directive's reach; the standard
library's literal operators excepted. Names declared inside functions are
not read: a parameter named like such a name counts as a use of it.

Usage: unity_guard.py --target <name> --stamp <file> [--passed <file>] [--depfile <file>]
                      [--include-dirs <a;b>] [--source-root <folder>] [--binary-root <folder>]
                      [--cache <folder>] <Unity folder>
"""

import argparse
import collections
import hashlib
import os
import pickle
import re
import sys
import tempfile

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


class Scanned:
    """What one file (a source or a header) declares and names."""

    def __init__(self):
        # File-local names and names for all: {name: {namespace path}}.
        self.local, self.public = {}, {}
        # Macros left defined at the end, and every identifier named.
        self.macros, self.used = set(), set()
        # The files named by #include "...", in order.
        self.includes = []
        # Namespace-scope using-directives: (namespace path, nominated name
        # as written, "::a::b" when absolute).
        self.directives = []
        # The namespaces it opens, and those in which it has code.
        self.namespaces, self.code = set(), set()
        # What each using-declaration names: {(namespace path, name): "x::name"}.
        self.using = {}
        # How often each identifier stands in the code, and in how many of
        # those places it is declared here.
        self.counts, self.declared = collections.Counter(), collections.Counter()


def scan(text):
    """What a source or header declares at namespace scope (see Scanned)."""
    found = Scanned()
    found.includes = INCLUDE.findall(text)
    code, found.macros = split_directives(strip_literals(text))
    toks = tokens(code)
    # Each open brace at namespace scope: ("ns", name), ("anon", None),
    # ("linkage", None); a brace of anything else is skipped whole.
    scopes = []
    stmt = []
    i = 0

    def path():
        # namespace a::b { and namespace a { namespace b { are one scope.
        return tuple(part for kind, name in scopes if kind == "ns" for part in name.split("::"))

    def record(names, is_local):
        here = path()
        found.code.add(here)
        target = found.local if is_local else found.public
        for name in names:
            target.setdefault(name, set()).add(here)
        found.declared.update(names)

    def in_anon():
        return any(kind == "anon" for kind, _ in scopes)

    while i < len(toks):
        t = toks[i]
        if t == "namespace" and stmt[-1:] == ["using"]:
            # using namespace x; here makes x's names found from this scope
            # on, also in a later source of the batch (see check_batch).
            end = i + 1
            while end < len(toks) and toks[end] != ";":
                end += 1
            nominated = "".join(toks[i + 1:end])
            if nominated:
                found.directives.append((path(), nominated))
                found.code.add(path())
            stmt = []
            i = end + 1
            continue
        elif t == "namespace":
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
                    here = path()
                    found.namespaces.update(here[:depth] for depth in range(1, len(here) + 1))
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
                if names:
                    found.using[(path(), names[0])] = "".join(head[1:]).lstrip(":")
            else:
                names, static, _ = declared_names(stmt, False)
                record(names, static or in_anon())
            stmt = []
        else:
            stmt.append(t)
        i += 1
    found.counts = collections.Counter(t for t in toks if t[0].isalpha() or t[0] == "_")
    found.used = set(found.counts)
    return found


def related(a, b):
    """Whether lookup from one namespace can reach the other's names."""
    return a[:len(b)] == b or b[:len(a)] == a


def meet(a, code_a, b, code_b):
    """Whether a name declared in namespace a (by a file with code in the
    namespaces code_a) and one declared in b can be taken for each other:
    in one namespace they are overloads; one further in hides the other from
    the code within it, which matters where the file of the outer one has
    code there, written for its own."""
    if a == b:
        return True
    if b[:len(a)] == a:
        return any(c[:len(b)] == b for c in code_a)
    if a[:len(b)] == b:
        return any(c[:len(a)] == a for c in code_b)
    return False


class ScanCache:
    """What scan() found in a file's text, kept by the text's digest and this
    script's own, for the checks of the other targets: most of them read the
    same project headers. An entry is written whole (renamed into place) or
    not at all, so checks running side by side share the folder safely."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.abspath(__file__), "rb") as f:
            self.salt = hashlib.sha256(f.read()).digest()

    def _path(self, data):
        return os.path.join(self.folder, hashlib.sha256(self.salt + data).hexdigest() + ".scan")

    def get(self, data):
        try:
            with open(self._path(data), "rb") as f:
                found = pickle.load(f)
        except (OSError, EOFError, pickle.UnpicklingError, AttributeError, ValueError, TypeError):
            return None
        return found if isinstance(found, Scanned) else None

    def put(self, data, found):
        temporary = None
        try:
            os.makedirs(self.folder, exist_ok=True)
            fd, temporary = tempfile.mkstemp(dir=self.folder, suffix=".part")
            with os.fdopen(fd, "wb") as f:
                pickle.dump(found, f, protocol=pickle.HIGHEST_PROTOCOL)
            os.replace(temporary, self._path(data))
        except OSError:
            # Only a cache: the next check scans the file again.
            if temporary:
                try:
                    os.remove(temporary)
                except OSError:
                    pass


class Files:
    """The files a batch's sources are made of, each read once: a source and
    the project headers it includes, also through other headers. A header
    is found as the compiler finds #include "...": beside the file that
    includes it, then in the include folders; one outside `roots` (a
    library's or the system's) or inside `skip` (generated files) is not
    read."""

    def __init__(self, include_dirs=(), roots=(), skip=(), cache=None):
        self.include_dirs = list(dict.fromkeys(os.path.abspath(d) for d in include_dirs if d))
        self.roots = [os.path.abspath(d) for d in roots if d]
        self.skip = [os.path.abspath(d) for d in skip if d]
        self.cache = ScanCache(cache) if cache else None
        self.scanned = {}
        self.closures = {}
        self.found = {}

    def read(self, path):
        if path not in self.scanned:
            with open(path, "rb") as f:
                data = f.read()
            found = self.cache.get(data) if self.cache else None
            if found is None:
                # As a file opened as text reads: every line end a "\n".
                text = data.decode("utf-8", errors="replace").replace("\r\n", "\n").replace("\r", "\n")
                found = scan(text)
                if self.cache:
                    self.cache.put(data, found)
            self.scanned[path] = found
        return self.scanned[path]


    def _inside(self, path, folders):
        return any(path == d or path.startswith(d + os.sep) for d in folders)

    def resolve(self, name, including):
        key = (os.path.dirname(including), name)
        if key not in self.found:
            self.found[key] = self._resolve(name, including)
        return self.found[key]

    def _resolve(self, name, including):
        for folder in [os.path.dirname(including)] + self.include_dirs:
            path = os.path.normpath(os.path.join(folder, name))
            if os.path.isfile(path):
                if self.roots and not self._inside(path, self.roots) or self._inside(path, self.skip):
                    return None
                return path
        return None

    def closure(self, source):
        """The source and every project header it includes, in the order the
        compiler first meets them."""
        source = os.path.normpath(os.path.abspath(source))
        if source not in self.closures:
            order, seen = [], set()

            def visit(path):
                if path in seen:
                    return
                seen.add(path)
                order.append(path)
                for name in self.read(path).includes:
                    header = self.resolve(name, path)
                    if header:
                        visit(header)

            visit(source)
            self.closures[source] = order
        return self.closures[source]


# Namespaces of the standard library whose using-directive brings only
# literal operators, whose names (without an underscore) no program's can be.
STD_LITERALS = re.compile(r"(::)?std::(\w+::)?\w*literals")


def resolve_namespace(nominated, at, known):
    """The namespace `using namespace nominated;` in namespace `at` names,
    as a path, when one of the files declares it; else None."""
    parts = tuple(p for p in nominated.split("::") if p)
    if nominated.startswith("::"):
        return parts if parts in known else None
    for depth in range(len(at), -1, -1):
        if at[:depth] + parts in known:
            return at[:depth] + parts
    return None


def check_batch(sources, files=None):
    """The clashes among the sources of one batch, as messages. Each source
    brings the headers it includes: a header's file-local names are one
    source's in the batch, except for the sources that include it too."""
    files = files or Files()
    sources = [os.path.normpath(os.path.abspath(s)) for s in sources]
    seen = [files.closure(s) for s in sources]
    sets = [set(c) for c in seen]
    every = [path for closure in seen for path in closure]
    known = set(path for f in every for path in files.read(f).namespaces)
    problems, reported = [], set()

    def where(origin, source):
        name = os.path.basename(origin)
        return name if origin == source else f"{name} (included by {os.path.basename(source)})"

    # What each source declares with what it includes: {name: [(file, path, local)]}.
    views = []
    for closure in seen:
        view = {}
        for origin in closure:
            scanned = files.read(origin)
            for table, is_local in ((scanned.local, True), (scanned.public, False)):
                for name, paths in table.items():
                    for p in paths:
                        view.setdefault(name, []).append((origin, p, is_local))
        views.append(view)

    def members(namespace, visited):
        """Every name declared in `namespace` by a file of the batch, and in
        the namespaces its own using-directives name."""
        visited.add(namespace)
        names = set()
        for origin in set(every):
            scanned = files.read(origin)
            for table in (scanned.local, scanned.public):
                names.update(name for name, paths in table.items() if namespace in paths)
            for at, nominated in scanned.directives:
                if at == namespace:
                    inner = resolve_namespace(nominated, at, known)
                    if inner is not None and inner not in visited:
                        names |= members(inner, visited)
        return names

    def reached(x, a, b, at, nominated, fresh_b, seen_b, view_b):
        """The problem of a using-directive of a's, in namespace `at` of file
        x, for b later in the batch: from there on its namespace's names are
        found from `at` and the namespaces within it, in b's code too."""
        namespace = resolve_namespace(nominated, at, known)
        if namespace is None and STD_LITERALS.fullmatch(nominated):
            return None
        for y in seen_b:
            for at_b, nominated_b in files.read(y).directives:
                if related(at_b, at) and (nominated_b == nominated if namespace is None
                                          else resolve_namespace(nominated_b, at_b, known) == namespace):
                    return None  # b says so itself
        if not any(code[:len(at)] == at for y in fresh_b for code in files.read(y).code):
            return None
        scope = "::".join(at) or "the global namespace"
        said = f"'using namespace {nominated}' of {where(x, a)} (in {scope})"
        if namespace is None:
            # A namespace of a library: what it declares is not known here.
            return f"{said} reaches {os.path.basename(b)}, which does not say it"
        # Its names are found as if declared in the namespace around both
        # it and the directive: a name b declares there or further out now
        # has company (another overload, or one that hides it); one b
        # declares further in is found first, as before. A name b declares
        # and never names elsewhere is not looked up; one b takes by a
        # using-declaration from where the namespace has it is the same.
        common = 0
        while common < min(len(at), len(namespace)) and at[common] == namespace[common]:
            common += 1
        around = at[:common]
        for name in sorted(members(namespace, set())):
            if sum(files.read(y).counts[name] - files.read(y).declared[name] for y in fresh_b) <= 0:
                continue
            same = {"::".join(namespace + (name,))}
            for origin in set(every):
                same.add(files.read(origin).using.get((namespace, name)))
            for y, path_y, _ in view_b.get(name, ()):
                taken = files.read(y).using.get((path_y, name))
                if taken and any(t and (t == taken or t.endswith("::" + taken) or taken.endswith("::" + t))
                                 for t in same):
                    continue
                if path_y != namespace and around[:len(path_y)] == path_y:
                    return (f"{said} brings '{name}' of {'::'.join(namespace)} into "
                            f"{os.path.basename(b)}, which also declares it in {where(y, b)}")
        return None

    for ia, a in enumerate(sources):
        for ib, b in enumerate(sources):
            if ib == ia:
                continue
            # Files of a that b does not see alone: their names join b's.
            for x in seen[ia]:
                if x in sets[ib]:
                    continue
                scanned = files.read(x)
                for table, local_x in ((scanned.local, True), (scanned.public, False)):
                    for name, paths_x in sorted(table.items()):
                        for y, path_y, local_y in views[ib].get(name, ()):
                            key = (name, frozenset((x, y)))
                            if not (local_x or local_y) or key in reported:
                                continue
                            code_x = scanned.code | files.read(a).code
                            code_y = files.read(y).code | files.read(b).code
                            if not any(meet(px, code_x, path_y, code_y) for px in paths_x):
                                continue
                            reported.add(key)
                            scope = "::".join(sorted(paths_x)[0] if local_x else path_y) or "the global namespace"
                            first, second = (where(x, a), where(y, b)) if local_x else (where(y, b), where(x, a))
                            problems.append(f"'{name}' is file-local in {first} and also "
                                            f"declared in {second} (in {scope})")
            if ib < ia:
                continue
            fresh_b = [y for y in seen[ib] if y not in sets[ia]]
            named_b = set()
            for y in fresh_b:
                named_b |= files.read(y).used | files.read(y).macros
            for x in seen[ia]:
                if x in sets[ib]:
                    continue
                scanned = files.read(x)
                for name in sorted(scanned.macros & named_b):
                    problems.append(f"macro '{name}' of {where(x, a)} is still defined in "
                                    f"{os.path.basename(b)}, which names it")
                for at, nominated in scanned.directives:
                    problem = reached(x, a, b, at, nominated, fresh_b, seen[ib], views[ib])
                    if problem and problem not in reported:
                        reported.add(problem)
                        problems.append(problem)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--passed", help="written once, the first time the batches pass")
    parser.add_argument("--depfile")
    parser.add_argument("--include-dirs", default="", help="the target's include folders, separated by ';'")
    parser.add_argument("--source-root", help="headers are read below this folder only")
    parser.add_argument("--binary-root", help="and not below this one (generated files)")
    parser.add_argument("--cache", help="a folder for what the files scanned hold, shared by the targets' checks")
    parser.add_argument("unity_folder")
    args = parser.parse_args()
    files = Files(args.include_dirs.split(";"), [args.source_root], [args.binary_root], args.cache)
    batches = sorted(
        os.path.join(args.unity_folder, name) for name in os.listdir(args.unity_folder)
        if re.fullmatch(r"unity_\d+_\w+\.\w+", name)) if os.path.isdir(args.unity_folder) else []
    read = list(batches)
    failures = []
    for batch in batches:
        with open(batch, encoding="utf-8") as f:
            sources = [s for s in INCLUDE.findall(f.read()) if os.path.isfile(s)]
        for problem in check_batch(sources, files):
            failures.append(f"{args.target}: {os.path.basename(batch)}: {problem}")
    if failures:
        for failure in failures:
            print(f"unity guard: {failure}", file=sys.stderr)
        print("unity guard: rename the helper, or compile the source alone "
              "(set_source_files_properties(... PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON))",
              file=sys.stderr)
        return 1
    # Every file read, the headers too: a change of any runs the check again.
    read += sorted(files.scanned)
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
