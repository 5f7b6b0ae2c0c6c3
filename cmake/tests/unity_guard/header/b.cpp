namespace {
long scale(long v) { return v * 3; }
}
// In one unit with a.cpp, the scale(int) of a.cpp's header fits this call better.
long thrice(int v) { return scale(v); }
