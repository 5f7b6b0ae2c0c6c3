namespace {
long scale(long v) { return v * 3; }
}
// In one unit with a.cpp, a.cpp's scale(int) fits this call better.
long thrice(int v) { return scale(v); }
