/*
 * Doubles through the header's scale, called unqualified because it sits in a global unnamed
 * namespace.
 */
#include "helpers.h"
int twice(int v) { return scale(v); }
