/*
 * Doubles through a file-local scale; the unnamed namespace hides it from other translation units,
 * not from later code in the same one.
 */
namespace {
int scale(int v) { return v * 2; }
}
int twice(int v) { return scale(v); }
