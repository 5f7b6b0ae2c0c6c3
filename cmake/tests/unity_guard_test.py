#!/usr/bin/env python3
"""Tests of unity_guard.py: what it takes for a name two sources of a batch
share, and that a unity build with such a name fails (and builds right
without one).

Usage: unity_guard_test.py --cmake <cmake> --cxx <compiler> --work <folder>
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import unity_guard  # noqa: E402

ARGS = None


def clashes(*texts, headers=None):
    """The names the guard reports for a batch of the given sources (the
    using-directive itself for one), with `headers` ({name: text}) beside
    them for the sources to include."""
    with tempfile.TemporaryDirectory() as folder:
        for name, text in (headers or {}).items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        paths = []
        for i, text in enumerate(texts):
            path = os.path.join(folder, f"s{i}.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(path)
        return sorted(re.match(r"(?:macro )?'([^']+)'", p).group(1)
                      for p in unity_guard.check_batch(paths))


class NamesInOneBatch(unittest.TestCase):
    CASES = [
        ("overloads in the anonymous namespace",
         "namespace { int scale(int v) { return v; } }",
         "namespace { long scale(long v) { return v; } }", ["scale"]),
        ("static functions",
         "static int scale(int v) { return v; }",
         "static long scale(long v) { return v; }", ["scale"]),
        ("variables and a function of one name",
         "namespace x { namespace { constexpr int LIMIT = 5; } }",
         "namespace x { namespace { int LIMIT(); } }", ["LIMIT"]),
        ("helpers of different namespaces",
         "namespace one { namespace { int scale(int v) { return v; } } }",
         "namespace two { namespace { long scale(long v) { return v; } } }", []),
        ("a helper of the global namespace and one of a namespace within it",
         "namespace { int helper(int v) { return v; } }\nnamespace x { int f() { return helper(1); } }",
         "namespace x { namespace { long helper(long v) { return v; } } }", ["helper"]),
        ("a helper beside a function for all in the same namespace",
         "namespace x { int parse(int v) { return v; } }",
         "namespace x { namespace { long parse(long v) { return v; } } }", ["parse"]),
        ("functions for all, members and qualified definitions",
         "namespace x { int parse(int v) { return v; } }\nint Foo::size() const { return 0; }\n"
         "namespace { struct A { int size(); static int count; }; }",
         "namespace y { int parse(long v) { return v; } }\nint x::helper(int v) { return v; }\n"
         "namespace { struct B { int size(); int count; }; }", []),
        ("braces in comments, strings, raw strings and characters",
         "// {\n/* { */ namespace { const char* s = \"{\\\"\"; const char* r = R\"x(})\")x\";\n"
         "char c = '{'; int n = 1'000'000; int h = 0xFF'FF; }\nnamespace { int helper(int v) { return v; } }",
         "namespace { long helper(long v) { return v; } }", ["helper"]),
        ("a constructor's braced initializers and a lambda",
         "Foo::Foo() : m_a{1}, m_b{2} { }\nnamespace { auto twice = [](int v) { return v * 2; }; }",
         "namespace { int twice(int); }", ["twice"]),
        ("an unscoped enum's enumerators",
         "namespace { enum Mode { Read, Write = 2 }; }",
         "namespace { bool Write(int); }", ["Write"]),
        ("a scoped enum's enumerators",
         "namespace { enum class Mode { Read, Write }; }",
         "namespace { bool Write(int); }", []),
        ("a class declared in one and defined in the other",
         "namespace { struct Row; }",
         "namespace { struct Row { int x; }; }", []),
        ("classes of one name",
         "namespace { class RowDelegate { }; }",
         "namespace { struct RowDelegate { int x; }; }", ["RowDelegate"]),
        ("a test's macros at namespace scope before a helper",
         "TEST(Suite, Name) { int x{1}; }\n"
         "INSTANTIATE_TEST_SUITE_P(All, Suite, ::testing::Values(Case { 1, {} }, Case { 2, {} }));\n"
         "namespace { int helper(int v) { return v; } }",
         "namespace { long helper(long v) { return v; } }", ["helper"]),
        ("a using-declaration beside a helper of its name",
         "namespace x { using y::same_path; }",
         "namespace x { namespace { bool same_path(int a, int b) { return a == b; } } }", ["same_path"]),
        ("one using-declaration in both",
         "namespace x { using y::same_path; }",
         "namespace x { using y::same_path; }", []),
        ("a type alias of one name",
         "namespace { using Json = nlohmann::json; }",
         "namespace { using Json = nlohmann::json; }", []),
        ("a macro the next source names",
         "#define FACTOR 2\nint twice(int v) { return v * FACTOR; }",
         "long thrice(int v) { return v * FACTOR; }", ["FACTOR"]),
        ("a macro the first source undefines",
         "#define FACTOR 2\nint twice(int v) { return v * FACTOR; }\n#undef FACTOR",
         "#define FACTOR 3\nlong thrice(int v) { return v * FACTOR; }", []),
        ("a macro of the later source only",
         "int twice(int v) { return v * 2; }",
         "#define FACTOR 3\nlong thrice(int v) { return v * FACTOR; }", []),
    ]

    def test_cases(self):
        for name, a, b, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(clashes(a, b), expected)


class HeadersInOneBatch(unittest.TestCase):
    """A header's names belong to the sources that include it: in a batch,
    they meet those of the sources that do not."""

    HELPER = "#pragma once\nnamespace { int scale(int v) { return v; } }\n"
    CASES = [
        ("a header's helper and a helper of a source that does not include it",
         {"h.h": HELPER},
         "#include \"h.h\"\nint twice(int v) { return scale(v); }",
         "namespace { long scale(long v) { return v; } }", ["scale"]),
        ("a header's static function",
         {"h.h": "#pragma once\nstatic int scale(int v) { return v; }\n"},
         "#include \"h.h\"",
         "namespace { long scale(long v) { return v; } }", ["scale"]),
        ("a header's helper, included through another header",
         {"h.h": HELPER, "outer.h": "#pragma once\n#include \"h.h\"\n"},
         "#include \"outer.h\"",
         "static long scale(long v) { return v; }", ["scale"]),
        ("a header both sources include",
         {"h.h": HELPER},
         "#include \"h.h\"\nint twice(int v) { return scale(v); }",
         "#include \"h.h\"\nint thrice(int v) { return scale(v); }", []),
        ("a header both sources include, and an overload of its helper in one",
         {"h.h": HELPER},
         "#include \"h.h\"\nint twice(int v) { return scale(v); }",
         "#include \"h.h\"\nnamespace { long scale(long v) { return v; } }", ["scale"]),
        ("a helper beside a function for all of a header only the other source includes",
         {"h.h": "#pragma once\nnamespace x { int parse(int v); }\n"},
         "#include \"h.h\"\nnamespace x { int f() { return parse(1); } }",
         "namespace x { namespace { long parse(long v) { return v; } } }", ["parse"]),
        ("a header's function for all in another namespace",
         {"h.h": "#pragma once\nnamespace y { int parse(int v); }\n"},
         "#include \"h.h\"",
         "namespace x { namespace { long parse(long v) { return v; } } }", []),
        ("a helper of the global namespace and a header's function within a namespace the helper's source has no code in",
         {"h.h": "#pragma once\nnamespace x { int helper(int v); }\n"},
         "#include \"h.h\"\nnamespace x { int f() { return helper(1); } }",
         "namespace { long helper(long v) { return v; } }\nlong g() { return helper(2); }", []),
        ("a header's macro the other source names",
         {"h.h": "#pragma once\n#define FACTOR 2\n"},
         "#include \"h.h\"",
         "long thrice(int v) { return v * FACTOR; }", ["FACTOR"]),
        ("a header that is not there",
         {},
         "#include \"gone.h\"\nnamespace { int scale(int v) { return v; } }",
         "namespace { int other(int v) { return v; } }", []),
        ("one namespace written nested and at once",
         {},
         "namespace x::y { namespace { int scale(int v) { return v; } } }",
         "namespace x { namespace y { namespace { long scale(long v) { return v; } } } }", ["scale"]),
    ]

    def test_cases(self):
        for name, headers, a, b, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(clashes(a, b, headers=headers), expected)


class UsingDirectivesInOneBatch(unittest.TestCase):
    """using namespace x; at namespace scope makes x's names found from there
    on, in the sources after it in the batch too."""

    LIB = "namespace lib { int scale(int v) { return v; } }\n"
    CASES = [
        ("a library's namespace, and code of the next source in its reach",
         "namespace x { namespace { using namespace std::chrono; } }",
         "namespace x { int f() { return 1; } }", ["using namespace std::chrono"]),
        ("a library's namespace at file scope",
         "using namespace std::chrono;",
         "namespace y { int f() { return 1; } }", ["using namespace std::chrono"]),
        ("a library's namespace, and the next source's code out of its reach",
         "namespace x { namespace { using namespace std::chrono; } }",
         "namespace y { int f() { return 1; } }", []),
        ("a library's namespace in the last source",
         "namespace x { int f() { return 1; } }",
         "using namespace std::chrono;", []),
        ("a library's namespace both sources name",
         "using namespace std::chrono;",
         "namespace x { using namespace std::chrono; int f() { return 1; } }", []),
        ("the standard library's literals",
         "namespace { using namespace std::chrono_literals; }",
         "int f() { return 1; }", []),
        ("a namespace of the batch with a function the next source's helper meets",
         LIB + "using namespace lib;",
         "namespace { long scale(long v) { return v; } }\nlong thrice(int v) { return scale(v); }",
         ["using namespace lib"]),
        ("a namespace of the batch, named from within its parent",
         "namespace top { namespace lib { int scale(int v); } using namespace lib; }",
         "namespace top { namespace { long scale(long v) { return v; } } long f() { return scale(1); } }",
         ["using namespace lib"]),
        ("a namespace of the batch with no name the next source has",
         LIB + "using namespace lib;",
         "namespace { long other(long v) { return v; } }\nlong thrice(int v) { return other(v); }", []),
        ("a helper of the next source further in, found first",
         LIB + "using namespace lib;",
         "namespace y { namespace { long scale(long v) { return v; } } long f(int v) { return scale(v); } }", []),
        ("a helper the next source declares and never calls",
         LIB + "using namespace lib;",
         "namespace { long scale(long v) { return v; } }", []),
        ("one entity, taken by a using-declaration in both",
         "namespace lib { using base::Json; }\nusing namespace lib;",
         "using base::Json;\nJson f() { return Json(); }", []),
    ]

    def test_cases(self):
        for name, a, b, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(clashes(a, b), expected)


class ScansKept(unittest.TestCase):
    """The checks of a build's targets share what they found in a file."""

    def test_a_kept_scan_reports_what_a_fresh_one_does(self):
        with tempfile.TemporaryDirectory() as folder:
            cache = os.path.join(folder, "cache")
            paths = []
            for name, text in [("h.h", "namespace { int scale(int v) { return v; } }"),
                               ("a.cpp", '#include "h.h"\nint a() { return scale(1); }'),
                               ("b.cpp", "namespace { long scale(long v) { return v; } }")]:
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                paths.append(path)
            sources = paths[1:]
            fresh = unity_guard.check_batch(sources)
            self.assertEqual(len(fresh), 1)
            # Written by the first check, read by the second; an entry cut
            # short (a check stopped while writing) is scanned again.
            self.assertEqual(unity_guard.check_batch(sources, unity_guard.Files(cache=cache)), fresh)
            self.assertEqual(unity_guard.check_batch(sources, unity_guard.Files(cache=cache)), fresh)
            kept = os.listdir(cache)
            self.assertEqual(len(kept), 3)
            for name in kept:
                with open(os.path.join(cache, name), "r+b") as f:
                    f.truncate(5)
            self.assertEqual(unity_guard.check_batch(sources, unity_guard.Files(cache=cache)), fresh)
            # Another text under the same name is another file's scan.
            with open(paths[2], "w", encoding="utf-8") as f:
                f.write("namespace other { namespace { long scale(long v) { return v; } } }")
            self.assertEqual(unity_guard.check_batch(sources, unity_guard.Files(cache=cache)), [])


class UnityBuild(unittest.TestCase):
    """The fixture project (unity_guard/) built with the case's sources in
    one batch, in a copy of the case folder."""

    def build(self, case, alone=(), batch=8):
        work = os.path.join(ARGS.work, f"{case}-{batch}" + ("-alone" if alone else ""))
        shutil.rmtree(work, ignore_errors=True)
        sources = os.path.join(work, "sources")
        shutil.copytree(os.path.join(HERE, "unity_guard"), sources)
        configure = subprocess.run(
            [ARGS.cmake, "-S", sources, "-B", os.path.join(work, "build"), "-G", "Ninja",
             f"-DCMAKE_CXX_COMPILER={ARGS.cxx}", f"-DTAVRIK_CMAKE_DIR={os.path.dirname(HERE)}",
             f"-DCASE={os.path.join(sources, case)}", "-DALONE=" + ";".join(alone),
             f"-DTAVRIK_UNITY_BATCH={batch}"],
            capture_output=True, text=True)
        self.assertEqual(configure.returncode, 0, configure.stdout + configure.stderr)
        return work

    def run_build(self, work):
        return subprocess.run([ARGS.cmake, "--build", os.path.join(work, "build")],
                              capture_output=True, text=True)

    def check(self, work):
        return subprocess.run([os.path.join(work, "build", "check")]).returncode

    def test_a_shared_name_stops_the_build(self):
        for case, name in [("overload", "'scale' is file-local in a.cpp and also declared in b.cpp"),
                           ("macro", "macro 'FACTOR' of a.cpp is still defined in b.cpp"),
                           ("header", "'scale' is file-local in helpers.h (included by a.cpp) and also "
                                      "declared in b.cpp"),
                           ("directive", "'using namespace lib' of a.cpp (in the global namespace) brings "
                                         "'scale' of lib into b.cpp")]:
            with self.subTest(case):
                work = self.build(case)
                built = self.run_build(work)
                self.assertNotEqual(built.returncode, 0)
                self.assertIn(name, built.stdout + built.stderr)
                self.assertFalse(os.path.exists(os.path.join(work, "build", "check")))

    def test_sources_without_a_shared_name_build_and_compute_right(self):
        for case, alone in [("namespaces", ()), ("apart", ()), ("overload", ("b.cpp",)),
                            ("header", ("b.cpp",)), ("directive", ("b.cpp",))]:
            with self.subTest(case, alone=alone):
                work = self.build(case, alone)
                built = self.run_build(work)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                self.assertEqual(self.check(work), 0)

    def test_the_guard_reads_a_changed_source_again(self):
        # A source of the batch, and a header one of them includes.
        for case, changed, clash in [
                ("namespaces", "b.cpp", "'scale' is file-local in a.cpp and also declared in b.cpp"),
                ("apart", "helpers.h", "'scale' is file-local in helpers.h (included by a.cpp) and also "
                                       "declared in b.cpp")]:
            with self.subTest(case):
                work = self.build(case)
                self.assertEqual(self.run_build(work).returncode, 0)
                path = os.path.join(work, "sources", case, changed)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace("namespace two {", "namespace one {").replace("two::", "one::")
                            if changed == "b.cpp" else text.replace("namespace one {", "namespace two {"))
                built = self.run_build(work)
                self.assertNotEqual(built.returncode, 0)
                self.assertIn(clash, built.stdout + built.stderr)

    def test_an_edit_compiles_its_own_batch_only(self):
        # One source a batch: the check that runs again after a.cpp changed
        # must leave b.cpp's batch as it is.
        work = self.build("namespaces", batch=1)
        self.assertEqual(self.run_build(work).returncode, 0)
        a = os.path.join(work, "sources", "namespaces", "a.cpp")
        with open(a, "a", encoding="utf-8") as f:
            f.write("// An edit.\n")
        built = self.run_build(work)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertIn("Checking the unity batches of pair", built.stdout)
        compiled = re.findall(r"Building CXX object (\S+)", built.stdout)
        self.assertEqual(compiled, ["CMakeFiles/pair.dir/Unity/unity_0_cxx.cxx.o"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "unity-guard-test"))
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
