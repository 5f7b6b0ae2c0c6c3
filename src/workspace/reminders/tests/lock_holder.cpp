// reminder_lock_holder <lock file>: takes the reminder lock as another
// process would, prints "locked", and holds it until its stdin closes.
#include "tavrik_platform/file.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: reminder_lock_holder <lock file>\n";
        return 2;
    }
    auto lock = tavrik_platform::FileLock::acquire(argv[1], tavrik_platform::LockWait::Block);
    if (!lock) {
        std::cerr << lock.error().message << "\n";
        return 1;
    }
    std::cout << "locked" << std::endl;
    while (std::getchar() != EOF) {
    }
    return 0;
}
