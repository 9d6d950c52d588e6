// Output files: invisible until committed, all of a set or none, and, on file systems
// without unnamed files, named temporary files that the termination handlers remove.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "player/output_file.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OutputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char dirTemplate[] = "/tmp/pendulum-output-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir = dirTemplate;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::set<std::string> names(const fs::path& where) {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(where)) n.insert(e.path().filename().string());
        return n;
    }
    fs::path dir;
};

TEST_F(OutputFiles, NothingAppearsBeforeTheCommitWhichReplacesTheTarget) {
    std::ofstream(dir / "a.song") << "old";
    player::OutputFile f;
    std::string error;
    ASSERT_TRUE(player::outputFileOpen(f, (dir / "a.song").string(), &error)) << error;
    if (f.kind != player::OutputFile::Unnamed) GTEST_SKIP() << dir << " has no unnamed files";
    ASSERT_TRUE(player::outputFileWrite(f, "new song", 8, &error)) << error;
    EXPECT_EQ(names(dir), std::set<std::string>{"a.song"});
    EXPECT_EQ(readText(dir / "a.song"), "old");
    ASSERT_TRUE(player::outputFileCommit(f, &error)) << error;
    EXPECT_EQ(names(dir), std::set<std::string>{"a.song"});
    EXPECT_EQ(readText(dir / "a.song"), "new song");
    // An ordinary document: the mode the umask leaves of 0666.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((dir / "a.song").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFiles, ErrorsNameTheFileAndTheMissingDirectory) {
    player::OutputFile f;
    std::string error;
    const fs::path missing = dir / "gone" / "x.song";
    EXPECT_FALSE(player::outputFileOpen(f, missing.string(), &error));
    EXPECT_EQ(error, "cannot create " + missing.string() + ": the directory " + (dir / "gone").string() +
                         " does not exist");
    EXPECT_FALSE(player::outputFileOpenNamed(f, missing.string(), &error));
    EXPECT_NE(error.find("the directory " + (dir / "gone").string() + " does not exist"), std::string::npos) << error;
    EXPECT_FALSE(player::outputFileOpen(f, "", &error));
    EXPECT_FALSE(player::outputFileOpen(f, dir.string(), &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    // A device that refuses the bytes: the failure names it and says why.
    ASSERT_TRUE(player::outputFileOpen(f, "/dev/full", &error)) << error;
    EXPECT_FALSE(player::outputFileWrite(f, "x", 1, &error));
    EXPECT_EQ(error, std::string("/dev/full: write failed: ") + std::strerror(ENOSPC));
    player::outputFileDiscard(f);
}

// A set is committed whole or not at all: when the second file cannot be linked (its
// directory went away), the first file, new, is taken away again and the old one stays.
TEST_F(OutputFiles, ASetIsCommittedWholeOrNotAtAll) {
    fs::create_directory(dir / "one");
    fs::create_directory(dir / "two");
    std::ofstream(dir / "one" / "old.bank") << "old";
    for (bool secondFails : {true, false}) {
        SCOPED_TRACE(secondFails ? "the second fails" : "both succeed");
        player::OutputFile a, b, c;
        std::string error;
        ASSERT_TRUE(player::outputFileOpen(a, (dir / "one" / "new.mid").string(), &error)) << error;
        ASSERT_TRUE(player::outputFileOpen(b, (dir / "one" / "old.bank").string(), &error)) << error;
        ASSERT_TRUE(player::outputFileOpen(c, (dir / "two" / "x.globals").string(), &error)) << error;
        if (c.kind != player::OutputFile::Unnamed) GTEST_SKIP() << dir << " has no unnamed files";
        for (player::OutputFile* f : {&a, &b, &c}) ASSERT_TRUE(player::outputFileWrite(*f, "new", 3, &error));
        if (secondFails) fs::remove(dir / "two");  // empty: its file has no name yet
        const bool committed = player::outputFilesCommit({&a, &b, &c}, &error);
        EXPECT_EQ(committed, !secondFails) << error;
        if (secondFails) {
            EXPECT_NE(error.find("x.globals"), std::string::npos) << error;
            EXPECT_EQ(names(dir / "one"), std::set<std::string>{"old.bank"});
            EXPECT_EQ(readText(dir / "one" / "old.bank"), "old");
            fs::create_directory(dir / "two");
        } else {
            EXPECT_EQ(names(dir / "one"), (std::set<std::string>{"new.mid", "old.bank"}));
            EXPECT_EQ(readText(dir / "one" / "old.bank"), "new");
            EXPECT_EQ(readText(dir / "two" / "x.globals"), "new");
        }
    }
}

// The way without unnamed files: the hidden temporary file beside the target goes when a
// termination signal arrives, and the process still ends by that signal.
TEST_F(OutputFiles, NamedTemporaryFilesGoWithTheTerminationSignals) {
    std::ofstream(dir / "t.wav") << "old";
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            player::installOutputSignals();
            player::OutputFile f;
            std::string error;
            if (!player::outputFileOpenNamed(f, (dir / "t.wav").string(), &error)) _exit(3);
            if (!player::outputFileWrite(f, "half a file", 11, &error)) _exit(4);
            if (write(ready[1], "w", 1) != 1) _exit(5);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child could not write";
        close(ready[0]);
        EXPECT_EQ(names(dir).size(), 2u) << "the temporary file is there while it is written";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(names(dir), std::set<std::string>{"t.wav"});
        EXPECT_EQ(readText(dir / "t.wav"), "old");
    }
}

// A signal the process ignored before (nohup's SIGHUP) stays ignored while it writes.
TEST_F(OutputFiles, IgnoredSignalsStayIgnored) {
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        player::installOutputSignals();
        player::OutputFile f;
        std::string error;
        if (!player::outputFileOpenNamed(f, (dir / "n.wav").string(), &error)) _exit(3);
        if (write(ready[1], "w", 1) != 1) _exit(5);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(6);  // the parent has sent SIGHUP
        std::string committed;
        if (!player::outputFileCommit(f, &committed)) _exit(7);
        player::restoreOutputSignals();
        struct sigaction now;
        sigaction(SIGHUP, nullptr, &now);
        _exit(now.sa_handler == SIG_IGN ? 0 : 8);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGHUP);
    // A handled hangup would end the child at once; give it the time to, then let it go on.
    usleep(20000);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no file, 5, 6: the pipes, 7: no commit, 8: SIGHUP not put back";
    EXPECT_EQ(names(dir), std::set<std::string>{"n.wav"});
}

// Past the file size limit the write fails (SIGXFSZ is ignored) and says so.
TEST_F(OutputFiles, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    const pid_t pid = fork();
    if (pid == 0) {
        player::installOutputSignals();
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        for (bool named : {false, true}) {
            player::OutputFile f;
            std::string error;
            const std::string path = (dir / "big.wav").string();
            if (!(named ? player::outputFileOpenNamed(f, path, &error) : player::outputFileOpen(f, path, &error))) _exit(3);
            const std::string block(4096, 'x');
            if (player::outputFileWrite(f, block.data(), block.size(), &error)) _exit(4);
            if (error != path + ": write failed: " + std::strerror(EFBIG)) _exit(5);
            player::outputFileDiscard(f);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no file, 4: the write passed the limit, 5: another message";
    EXPECT_TRUE(names(dir).empty());
}

}  // namespace
