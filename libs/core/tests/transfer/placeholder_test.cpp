/*
 * Passes as soon as detail.h compiles and the test program links and runs.
 */
#include "detail.h"
#include <gtest/gtest.h>
TEST(Placeholder, Builds) {}
