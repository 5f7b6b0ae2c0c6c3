/*
 * Triples inside its own namespace, where unqualified lookup finds two's scale and stops before
 * any outer one.
 */
namespace two {
namespace {
long scale(long v) { return v * 3; }
}
long thrice(int v) { return scale(v); }
}
long thrice(int v) { return two::thrice(v); }
