// Whole-process timing for the benchmarks: one program run, no shell, its
// standard streams on /dev/null.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Wall time of one run; *status gets the exit status, -1 when it did not run
// or did not exit.
inline double runTimed(const std::vector<std::string>& args, int* status) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    int st = -1;
    if (rc == 0) {
        waitpid(pid, &st, 0);
    }
    auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    *status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace bench
