// Doubles through a macro that stays defined to the end of the translation unit, past this file's
// last line.
#define FACTOR 2
int twice(int v) { return v * FACTOR; }
