/*
 * Starts a program as a child process through posix_spawn, giving it the caller's argument bytes,
 * this process's environment and a reset signal state. It returns once the spawn call has
 * succeeded and neither waits for the child nor reports its pid; a failed step comes back as an
 * errno error.
 */
#include "tavrik_desktop/update/update.h"

#include <csignal>
#include <spawn.h>

#include <vector>

extern char** environ;

namespace tavrik_desktop::update {

VoidResult relaunch(const std::filesystem::path& executable, std::span<const std::string> arguments)
{
    // The bytes go as they came: no shell, no text conversion.
    std::string program = executable.native();
    std::vector<std::string> copies(arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Two extra slots hold the program name in front and the closing null pointer, so three
    // arguments need five.
    argv.reserve(copies.size() + 2);
    argv.push_back(program.data());
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0)
        return Error::from_errno(error);
    // The signals this process holds or handles are its own business.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t child = 0;
    if (error == 0)
        error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return Error::from_errno(error);
    return {};
}

} // namespace tavrik_desktop::update
