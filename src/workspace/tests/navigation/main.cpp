/*
 * Hands the command line to the test runner and returns its result as the exit code.
 */
#include "fixture.h"

int main(int argc, char** argv) { return tavrik_desktop::workspace::testing::run_registered_tests(argc, argv); }
