namespace {
long scale(long v) { return v * 3; }
}
// In one unit with a.cpp, a.cpp's using-directive brings lib's scale(int),
// which fits this call better.
long thrice(int v) { return scale(v); }
