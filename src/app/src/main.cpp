/*
 * Passes the command line to tavrik_desktop::main, whose result becomes the exit status.
 */
#include "tavrik_desktop/app/run.h"

int main(int argc, char** argv)
{
    return tavrik_desktop::main(argc, argv);
}
