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


def clashes(*texts):
    """The names the guard reports for a batch of the given sources."""
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, text in enumerate(texts):
            path = os.path.join(folder, f"s{i}.cpp")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            paths.append(path)
        return sorted(re.match(r"(?:macro )?'(\w+)'", p).group(1)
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
                           ("macro", "macro 'FACTOR' of a.cpp is still defined in b.cpp")]:
            with self.subTest(case):
                work = self.build(case)
                built = self.run_build(work)
                self.assertNotEqual(built.returncode, 0)
                self.assertIn(name, built.stdout + built.stderr)
                self.assertFalse(os.path.exists(os.path.join(work, "build", "check")))

    def test_sources_without_a_shared_name_build_and_compute_right(self):
        for case, alone in [("namespaces", ()), ("overload", ("b.cpp",))]:
            with self.subTest(case, alone=alone):
                work = self.build(case, alone)
                built = self.run_build(work)
                self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
                self.assertEqual(self.check(work), 0)

    def test_the_guard_reads_a_changed_source_again(self):
        work = self.build("namespaces")
        self.assertEqual(self.run_build(work).returncode, 0)
        b = os.path.join(work, "sources", "namespaces", "b.cpp")
        with open(b, encoding="utf-8") as f:
            text = f.read()
        with open(b, "w", encoding="utf-8") as f:
            f.write(text.replace("namespace two {", "namespace one {").replace("two::", "one::"))
        built = self.run_build(work)
        self.assertNotEqual(built.returncode, 0)
        self.assertIn("'scale' is file-local in a.cpp and also declared in b.cpp", built.stdout + built.stderr)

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
