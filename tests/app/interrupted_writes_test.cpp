// Interrupted writes of render, compile and export: whatever ends the program while it
// writes (a closed terminal, Ctrl-C, a termination, kill -9, a file size limit), the
// directory holds the old targets, intact, and nothing else.
//
// A render is long enough to be signalled from outside once its output has grown. compile
// and export write in microseconds, so the signal is delivered by strace at a chosen system
// call: the sync of the written output (everything written, nothing in place yet), or the
// creation of export's second file (the first one complete).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/open_output.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kSource = PENDULUM_SOURCE_DIR;
const std::string kMidi = kSource + "/data/examples/demo.mid";
const std::string kBank = kSource + "/data/examples/demo.bank";

bool straceWorks() {
    return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

class InterruptedWrite : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-interrupt-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
        out = dir / "out";
        fs::create_directory(out);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Old targets, each holding its own name.
    void placeOld(const std::vector<std::string>& names) {
        for (const std::string& n : names) std::ofstream(out / n) << "old " << n << "\n";
    }
    // The directory holds exactly the old targets, each as it was.
    void expectOnlyOld(const std::vector<std::string>& names) {
        std::set<std::string> found, want(names.begin(), names.end());
        for (const auto& e : fs::directory_iterator(out)) found.insert(e.path().filename().string());
        EXPECT_EQ(found, want);
        for (const std::string& n : names) {
            if (found.count(n)) EXPECT_EQ(readText(out / n).substr(0, 64), "old " + n + "\n") << n << " was replaced";
        }
    }

    // Starts the program with args (behind prefix, e.g. strace), optionally with a file
    // size limit; standard output and error go to files outside the target directory.
    pid_t start(const std::vector<std::string>& prefix, const std::vector<std::string>& args, rlim_t fileLimit = 0) {
        const std::string o = (dir / "stdout.txt").string(), e = (dir / "stderr.txt").string();
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> all = prefix;
            all.push_back(PENDULUM_BINARY);
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            dup2(open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            if (!prefix.empty()) {
                // The leak checker of a sanitizer build refuses to run under a tracer.
                const char* asan = getenv("ASAN_OPTIONS");
                setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            }
            if (fileLimit) {
                const rlimit limit{fileLimit, fileLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }
    int finish(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    std::string err() { return readText(dir / "stderr.txt"); }

    std::vector<std::string> renderArgs() {
        // The built-in tune on one thread: seconds of writing.
        return {"render", "-q", "--threads", "1", "-o", (out / "song.wav").string()};
    }
    std::vector<std::string> compileArgs() {
        return {"compile", "-q", "--midi", kMidi, "--patches", kBank, "-o", (out / "x.song").string()};
    }
    std::vector<std::string> exportArgs() {
        return {"export", "-q", "--midi", (out / "x.mid").string(), "--patches", (out / "x.bank").string(),
                "--globals", (out / "x.globals").string()};
    }

    fs::path dir, out;
};

constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGKILL};

TEST_F(InterruptedWrite, RenderSignalledWhileItsOutputGrows) {
    for (bool replacing : {false, true}) {
        for (int sig : kSignals) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (replacing ? ", replacing a file" : ", a new file"));
            fs::remove_all(out);
            fs::create_directory(out);
            if (replacing) placeOld({"song.wav"});
            const pid_t pid = start({}, renderArgs());
            const bool writing = testsupport::waitForOpenOutput(pid, out, 256 * 1024, std::chrono::seconds(120));
            kill(pid, sig);
            const int status = finish(pid);
            ASSERT_TRUE(writing) << "the render never had 256 KiB written: " << err();
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << err();
            EXPECT_EQ(WTERMSIG(status), sig);
            expectOnlyOld(replacing ? std::vector<std::string>{"song.wav"} : std::vector<std::string>{});
        }
    }
}

TEST_F(InterruptedWrite, CompileAndExportSignalledBeforeTheirFilesAreInPlace) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> targets;
        std::string inject;  // where strace delivers the signal
        std::vector<std::string> straceExtra;
    };
    const std::vector<Case> cases = {
        {"compile at the sync", compileArgs(), {"x.song"}, "fsync", {}},
        {"export at the sync", exportArgs(), {"x.mid", "x.bank", "x.globals"}, "fsync", {}},
        // The MIDI file is written whole; the bank is being created.
        {"export at its second file", exportArgs(), {"x.mid", "x.bank", "x.globals"}, "openat",
         {"-P", out.string()}},
    };
    for (const Case& c : cases) {
        for (bool replacing : {false, true}) {
            for (int sig : kSignals) {
                SCOPED_TRACE(std::string(c.what) + ", " + strsignal(sig) + (replacing ? ", replacing" : ", new"));
                fs::remove_all(out);
                fs::create_directory(out);
                if (replacing) placeOld(c.targets);
                std::vector<std::string> prefix = {"strace", "-f", "-o", "/dev/null"};
                prefix.insert(prefix.end(), c.straceExtra.begin(), c.straceExtra.end());
                const std::string when = c.inject == "openat" ? ":when=2" : ":when=1";
                prefix.push_back("-e");
                prefix.push_back("inject=" + c.inject + ":signal=" + std::string(sigabbrev_np(sig)) + when);
                const int status = finish(start(prefix, c.args));
                // strace ends itself by the signal that ended the program.
                ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << err();
                EXPECT_EQ(WTERMSIG(status), sig);
                expectOnlyOld(replacing ? c.targets : std::vector<std::string>{});
            }
        }
    }
}

// Replacing a target takes a link under a hidden name (the second link: the first, to the
// target's own name, finds it taken) and a rename over the target. A termination signal
// arriving between them waits for the rename: the new file is in place and nothing is
// beside it. kill -9 there is the one gap: the old target stays intact and the hidden link
// remains.
TEST_F(InterruptedWrite, TheReplacingRenameIsHeldAgainstSignals) {
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
    // The song as an uninterrupted compile writes it.
    ASSERT_EQ(finish(start({}, compileArgs())), 0) << err();
    const std::string reference = readText(out / "x.song");
    ASSERT_GT(reference.size(), 100u);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(out);
        fs::create_directory(out);
        placeOld({"x.song"});
        // A caught signal is delivered as the hidden link's system call returns; kill -9
        // ends the program as it enters the rename.
        const std::string at = sig == SIGKILL ? "rename:signal=KILL:when=1"
                                              : "linkat:signal=" + std::string(sigabbrev_np(sig)) + ":when=2";
        const int status = finish(start({"strace", "-f", "-o", "/dev/null", "-e", "inject=" + at}, compileArgs()));
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ": " << err();
        EXPECT_EQ(WTERMSIG(status), sig);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        if (sig != SIGKILL) {
            EXPECT_EQ(names, std::vector<std::string>{"x.song"});
            EXPECT_EQ(readText(out / "x.song"), reference) << "the new song is not the whole one";
        } else {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(readText(out / "x.song"), "old x.song\n");
        }
    }
}

// A file size limit: SIGXFSZ is ignored, so the write fails with EFBIG; the program says
// so, naming the file, exits 1 and leaves the old targets.
TEST_F(InterruptedWrite, AFileSizeLimitIsAReportedFailure) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> targets;
        rlim_t limit;
        std::string named;
    };
    const std::vector<Case> cases = {
        {renderArgs(), {"song.wav"}, 64 * 1024, "song.wav"},
        {compileArgs(), {"x.song"}, 512, "x.song"},
        {exportArgs(), {"x.mid", "x.bank", "x.globals"}, 4096, "x.mid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::remove_all(out);
        fs::create_directory(out);
        placeOld(c.targets);
        const int status = finish(start({}, c.args, c.limit));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << err();
        EXPECT_EQ(WEXITSTATUS(status), 1) << err();
        EXPECT_NE(err().find(c.named + ": write failed: " + std::strerror(EFBIG)), std::string::npos) << err();
        expectOnlyOld(c.targets);
    }
}

// export writes all its files or none: a link that fails for the second file takes the
// first, new, one away again; a bank whose directory is missing stops the MIDI file too.
TEST_F(InterruptedWrite, ExportWritesAllItsFilesOrNone) {
    {
        SCOPED_TRACE("missing directory for the bank");
        placeOld({"x.mid"});
        const std::vector<std::string> args = {"export", "-q", "--midi", (out / "x.mid").string(), "--patches",
                                               (out / "no-such-dir" / "x.bank").string()};
        const int status = finish(start({}, args));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << err();
        EXPECT_NE(err().find("the directory " + (out / "no-such-dir").string() + " does not exist"), std::string::npos)
            << err();
        expectOnlyOld({"x.mid"});
    }
    if (!straceWorks()) GTEST_SKIP() << "strace cannot trace here";
    {
        SCOPED_TRACE("the second link fails");
        fs::remove_all(out);
        fs::create_directory(out);
        const int status =
            finish(start({"strace", "-f", "-o", "/dev/null", "-e", "inject=linkat:error=EACCES:when=2"}, exportArgs()));
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << err();
        EXPECT_NE(err().find("x.bank"), std::string::npos) << err();
        expectOnlyOld({});
    }
}

}  // namespace
