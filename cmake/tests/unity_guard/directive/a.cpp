/*
 * Doubles through lib's scale, which the using-directive makes visible to unqualified calls in the
 * rest of the translation unit.
 */
namespace lib {
int scale(int v) { return v * 2; }
}
using namespace lib;
int twice(int v) { return scale(v); }
