// For the harnesses that run commands of the program in process: the input as a file the
// command can open, and the command's standard output caught (its standard error, a
// refusal per input, would flood the fuzzer's log and is dropped).
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// Says what went wrong on the fuzzer's standard error, then stops.
[[noreturn]] inline void stop(const char* what) {
    std::perror(what);
    std::abort();
}

class InProcess {
public:
    InProcess() {
        input_ = memfd_create("input", 0);
        out_ = memfd_create("stdout", 0);
        quiet_ = memfd_create("stderr", 0);
        err_ = dup(STDERR_FILENO);
        if (input_ < 0 || out_ < 0 || quiet_ < 0 || err_ < 0) stop("in_process: set-up");
        inputPath_ = "/proc/self/fd/" + std::to_string(input_);
        std::fflush(stdout);
        if (dup2(out_, STDOUT_FILENO) < 0) stop("in_process: standard output");
    }

    // A path under which the command reads these bytes.
    const std::string& input(const uint8_t* data, size_t size) {
        replace(input_, data, size);
        return inputPath_;
    }

    // Runs command(argv) and answers its exit code; printed gets its standard output.
    int run(int (*command)(int, char**), std::vector<std::string> args, std::string* printed) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        std::fflush(stderr);
        replace(out_, nullptr, 0);
        replace(quiet_, nullptr, 0);
        dup2(quiet_, STDERR_FILENO);
        const int rc = command(int(args.size()), argv.data());
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(err_, STDERR_FILENO);
        const off_t size = lseek(out_, 0, SEEK_END);
        printed->assign(size_t(size), '\0');
        if (size > 0 && pread(out_, printed->data(), size_t(size), 0) != size) stop("in_process: reading the output");
        return rc;
    }

    // What the last command wrote on its standard error, for a failure's report.
    std::string errors() const {
        const off_t size = lseek(quiet_, 0, SEEK_END);
        std::string text(size_t(size > 0 ? size : 0), '\0');
        if (size > 0 && pread(quiet_, text.data(), size_t(size), 0) != size) text = "(unreadable)";
        return text;
    }

private:
    static void replace(int fd, const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) stop("in_process: emptying a file");
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) stop("in_process: writing a file");
            done += size_t(n);
        }
    }

    int input_ = -1, out_ = -1, quiet_ = -1, err_ = -1;
    std::string inputPath_;
};

}  // namespace fuzz
