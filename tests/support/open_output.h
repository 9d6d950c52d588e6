// Watching a running program's output file: an output is unnamed until it is complete, so
// the file is found among the process's open descriptors rather than in the directory.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace testsupport {

// The size of the largest file in `where` that process pid holds open, or -1 if none.
inline long long openFileSize(pid_t pid, const std::filesystem::path& where) {
    namespace fs = std::filesystem;
    const std::string prefix = where.string() + "/";
    long long largest = -1;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        char target[4096];
        const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target).rfind(prefix, 0) != 0) continue;
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > largest) largest = st.st_size;
    }
    return largest;
}

// Waits until process pid holds open a file in `where` of at least the given bytes: the
// write has begun. False when the process ends or the time passes first.
inline bool waitForOpenOutput(pid_t pid, const std::filesystem::path& where, long long bytes,
                              std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (openFileSize(pid, where) >= bytes) return true;
        if (kill(pid, 0) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace testsupport
