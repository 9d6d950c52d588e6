// Output files that appear whole or not at all: unnamed files linked into place, named
// temporary files removed by the termination handlers, in-place writes for streams.
#include "player/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace player {

namespace {

// Names the termination handlers remove. A slot is filled and emptied with the handled
// signals blocked, so a handler never sees half a name.
constexpr int kSlots = 16;
char gSlotName[kSlots][4096];
volatile sig_atomic_t gSlotUsed[kSlots];

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// The dispositions before installOutputSignals, put back by restoreOutputSignals.
struct sigaction gSaved[std::size(kTerminating)];
struct sigaction gSavedXfsz;
bool gInstalled = false;

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminating) sigaddset(&set, s);
    return set;
}

// Holds the termination signals back for its lifetime.
struct SignalHold {
    sigset_t saved;
    SignalHold() {
        const sigset_t set = handledSignals();
        pthread_sigmask(SIG_BLOCK, &set, &saved);
    }
    ~SignalHold() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
};

int takeSlot(const std::string& name) {
    SignalHold hold;
    for (int i = 0; i < kSlots; ++i) {
        if (!gSlotUsed[i] && name.size() < sizeof gSlotName[i]) {
            std::memcpy(gSlotName[i], name.c_str(), name.size() + 1);
            gSlotUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot < 0) return;
    SignalHold hold;
    gSlotUsed[slot] = 0;
    slot = -1;
}

void onTerminate(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotUsed[i]) unlink(gSlotName[i]);
    }
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string reason(int err) { return std::strerror(err); }

// Leaves errno at err, for callers that only learn of a failure.
std::string cannotCreate(const std::string& path, int err) {
    std::string message = "cannot create " + path + ": " + reason(err);
    if (err == ENOENT) {
        const std::string missing = missingDirectoryOf(path);
        if (!missing.empty()) message = "cannot create " + path + ": " + missing;
    }
    errno = err;
    return message;
}

mode_t documentMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A hidden name beside the target that does not exist yet.
std::string hiddenNameFor(const std::string& target) {
    static unsigned counter = 0;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.%u", int(getpid()), counter++);
    return directoryOf(target) + "/." + baseOf(target) + suffix;
}

// Gives the unnamed file the name `name`; fails with EEXIST when the name is taken.
int linkUnnamed(int fd, const std::string& name) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    if (err != ENOENT || access("/proc/self/fd", F_OK) == 0) return err;
    // Without /proc the descriptor itself is linked, which needs the privilege to do so.
    return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

bool syncFile(OutputFile& f, std::string* error) {
    if (f.kind == OutputFile::InPlace) return true;
    if (fsync(f.fd) != 0 && errno != EINVAL) {
        *error = f.target + ": write failed: " + reason(errno);
        return false;
    }
    return true;
}

// The first step of a commit: an unnamed file takes its target's name when the target
// does not exist, or a hidden name beside it to be renamed over it. Named files already
// have their hidden name.
bool stage(OutputFile& f, bool* placed, std::string* error) {
    *placed = false;
    if (f.kind != OutputFile::Unnamed) return true;
    int err = linkUnnamed(f.fd, f.target);
    if (err == 0) {
        *placed = true;
        return true;
    }
    while (err == EEXIST) {
        const std::string name = hiddenNameFor(f.target);
        err = linkUnnamed(f.fd, name);
        if (err == 0) {
            f.temp = name;
            f.slot = takeSlot(name);
            return true;
        }
    }
    *error = "cannot write " + f.target + ": " + (err == ENOENT && !missingDirectoryOf(f.target).empty()
                                                      ? missingDirectoryOf(f.target)
                                                      : reason(err));
    return false;
}

void closeFd(OutputFile& f) {
    if (f.fd >= 0 && f.fd != STDOUT_FILENO) close(f.fd);
    f.fd = -1;
}

}  // namespace

std::string missingDirectoryOf(const std::string& path) {
    const std::string dir = directoryOf(path);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : dir + " is not a directory";
    return errno == ENOENT ? "the directory " + dir + " does not exist" : "";
}

bool outputFileOpen(OutputFile& f, const std::string& path, std::string* error) {
    f = OutputFile();
    f.target = path;
    if (path.empty()) {
        *error = "the output file name is empty";
        return false;
    }
    if (path == "-") {
        f.kind = OutputFile::InPlace;
        f.fd = STDOUT_FILENO;
        return true;
    }
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            *error = "cannot write " + path + ": it is a directory";
            errno = EISDIR;  // callers that only learn of a failure read errno
            return false;
        }
        // A device or a pipe is written in place: a rename would replace it.
        f.fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (f.fd < 0) {
            *error = "cannot write " + path + ": " + reason(errno);
            return false;
        }
        f.kind = OutputFile::InPlace;
        return true;
    }
    f.fd = open(directoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (f.fd >= 0) {
        f.kind = OutputFile::Unnamed;
        return true;
    }
    const int err = errno;
    // Kernels and file systems without unnamed files answer one of these.
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return outputFileOpenNamed(f, path, error);
    *error = cannotCreate(path, err);
    return false;
}

bool outputFileOpenNamed(OutputFile& f, const std::string& path, std::string* error) {
    f = OutputFile();
    f.target = path;
    std::string name = directoryOf(path) + "/." + baseOf(path) + ".XXXXXX";
    // The slot is taken before the file exists, so that no moment passes in which a
    // signal would leave it behind.
    SignalHold hold;
    f.fd = mkostemp(name.data(), O_CLOEXEC);
    if (f.fd < 0) {
        *error = cannotCreate(path, errno);
        return false;
    }
    f.temp = name;
    f.slot = takeSlot(name);
    // mkstemp makes the file private; a render, a song or a bank is an ordinary document.
    fchmod(f.fd, documentMode());
    f.kind = OutputFile::Named;
    return true;
}

bool outputFileWrite(OutputFile& f, const void* data, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(f.fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string name = f.target == "-" ? "standard output" : f.target;
            *error = name + ": write failed: " + reason(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool outputFileWriteAt(OutputFile& f, uint64_t offset, const void* data, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = pwrite(f.fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = f.target + ": write failed: " + reason(n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool outputFileCommit(OutputFile& f, std::string* error) { return outputFilesCommit({&f}, error); }

bool outputFilesCommit(const std::vector<OutputFile*>& files, std::string* error) {
    for (OutputFile* f : files) {
        if (!syncFile(*f, error)) {
            for (OutputFile* g : files) outputFileDiscard(*g);
            return false;
        }
    }
    SignalHold hold;
    std::vector<bool> placed(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
        bool p = false;
        if (!stage(*files[i], &p, error)) {
            // Undo: the targets that were new go again, the hidden names go.
            for (size_t j = 0; j < i; ++j) {
                if (placed[j]) unlink(files[j]->target.c_str());
            }
            for (OutputFile* g : files) outputFileDiscard(*g);
            return false;
        }
        placed[i] = p;
    }
    bool ok = true;
    for (OutputFile* f : files) {
        if (!f->temp.empty()) {
            if (ok && rename(f->temp.c_str(), f->target.c_str()) != 0) {
                *error = "cannot write " + f->target + ": " + reason(errno);
                ok = false;
            }
            if (!ok) unlink(f->temp.c_str());
            releaseSlot(f->slot);
            f->temp.clear();
        }
        // A device reports a failed write as late as its close.
        if (f->kind == OutputFile::InPlace && f->fd != STDOUT_FILENO && close(f->fd) != 0 && ok) {
            *error = f->target + ": write failed: " + reason(errno);
            ok = false;
        } else if (f->kind != OutputFile::InPlace) {
            closeFd(*f);
        }
        f->fd = -1;
        f->kind = OutputFile::None;
    }
    return ok;
}

void outputFileDiscard(OutputFile& f) {
    if (!f.temp.empty()) {
        unlink(f.temp.c_str());
        f.temp.clear();
    }
    releaseSlot(f.slot);
    closeFd(f);
    f.kind = OutputFile::None;
}

void installOutputSignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTerminate;
    sa.sa_mask = handledSignals();
    for (size_t i = 0; i < std::size(kTerminating); ++i) {
        sigaction(kTerminating[i], nullptr, &gSaved[i]);
        // A signal the caller ignores stays ignored: under nohup a closed terminal must not
        // end the render.
        if (gSaved[i].sa_handler != SIG_IGN) sigaction(kTerminating[i], &sa, nullptr);
    }
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &gSavedXfsz);
    gInstalled = true;
}

void restoreOutputSignals() {
    if (!gInstalled) return;
    for (size_t i = 0; i < std::size(kTerminating); ++i) sigaction(kTerminating[i], &gSaved[i], nullptr);
    sigaction(SIGXFSZ, &gSavedXfsz, nullptr);
    gInstalled = false;
}

}  // namespace player
