// In one unit with a.cpp, FACTOR is already defined as 2.
#ifndef FACTOR
#define FACTOR 3
#endif
long thrice(int v) { return v * FACTOR; }
