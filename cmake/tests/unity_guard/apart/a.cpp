/*
 * Doubles through the qualified one::scale, so no other scale can be chosen here.
 */
#include "helpers.h"
int twice(int v) { return one::scale(v); }
