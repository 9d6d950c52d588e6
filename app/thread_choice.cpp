// Counts the processors a render may use: the affinity mask, then the cgroup quotas.
#include "app/thread_choice.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "synth/synth.h"

namespace app {

namespace {

// Derives processor counts from what Linux reports: the affinity mask, the cpu.max quotas of the
// version 2 cgroup hierarchy and the procs_running line of /proc/stat. The render limit starts
// from the mount point, follows this process's cgroup path up to the root for the smallest quota,
// and then caps the affinity count with it. A quota of 0 means no quota throughout. Nothing is
// cached, so a later call sees changed limits.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Where the version 2 hierarchy is mounted, from /proc/self/mountinfo ("ID PARENT DEV ROOT
// MOUNTPOINT OPTIONS... - TYPE SOURCE OPTIONS"); empty when it is not.
std::string cgroup2Mount() {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // A varying number of optional fields precedes the dash, so the type is looked up after it
        // and not by counting from the start.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, device, root, point;
        head >> id >> parent >> device >> root >> point;
        return point;
    }
    return {};
}

}  // namespace

int quotaProcessors(const std::string& cpuMax) {
    long long quota = 0, period = 0;
    char rest = 0;
    // The trailing %c catches extra text: exactly two conversions make a valid line, while "max
    // 100000" fails at the first and gives 0.
    if (std::sscanf(cpuMax.c_str(), "%lld %lld %c", &quota, &period, &rest) != 2) return 0;
    if (quota <= 0 || period <= 0) return 0;
    // Rounds up: 150000 in a period of 100000 gives 249999 / 100000, so 2.
    const long long whole = (quota + period - 1) / period;
    return whole > 1024 ? 1024 : int(whole);
}

int cgroupProcessors(const std::string& selfCgroup, const std::string& mount) {
    std::istringstream lines(selfCgroup);
    std::string path;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            break;
        }
    }
    if (path.empty() || path[0] != '/') return 0;
    int least = 0;
    for (;;) {
        // The root adds no path of its own, which avoids a double slash. A cpu.max that cannot be
        // read yields an empty line and so counts as no quota.
        const int q = quotaProcessors(firstLine(mount + (path == "/" ? "" : path) + "/cpu.max"));
        if (q > 0 && (least == 0 || q < least)) least = q;
        if (path == "/") break;
        // Steps to the parent: /a/b becomes /a, then /, which is still read before the loop ends.
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return least;
}

int affinityProcessors() {
    // Sized for any machine: the mask grows until the call accepts it.
    for (int size = 1024; size <= (1 << 16); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? count : 1;
        }
        CPU_FREE(set);
        // EINVAL means the kernel's mask is wider than this set, so double the size is tried;
        // other failures count as one processor.
        if (errno != EINVAL) return 1;
    }
    return 1;
}

int renderThreadLimit(int maskProcessors, int quota) {
    int n = maskProcessors;
    if (quota > 0 && quota < n) n = quota;
    if (n < 1) n = 1;
    return n > synth::kMaxRenderThreads ? synth::kMaxRenderThreads : n;
}

int runningTasks(const std::string& procStat) {
    std::istringstream in(procStat);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("procs_running ", 0) != 0) continue;
        const std::string count = line.substr(14);
        // Nine digits at most always fit an int, so stoi cannot throw here.
        if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::stoi(count);
    }
    return -1;
}

int spareProcessors() {
    std::ifstream in("/proc/stat");
    std::stringstream text;
    text << in.rdbuf();
    const int running = runningTasks(text.str());
    if (running < 0) return 0;
    // The running count covers the whole machine, so tasks on processors outside the mask lower
    // the result too: 8 allowed and 3 running leave 5.
    const int spare = affinityProcessors() - running;
    return spare > 0 ? spare : 0;
}

int renderThreadLimit() {
    int quota = 0;
    const std::string mount = cgroup2Mount();
    if (!mount.empty()) {
        std::ifstream in("/proc/self/cgroup");
        std::stringstream text;
        text << in.rdbuf();
        quota = cgroupProcessors(text.str(), mount);
    }
    return renderThreadLimit(affinityProcessors(), quota);
}

}  // namespace app
