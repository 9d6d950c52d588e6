// How many threads a render may start when none is asked for: the processors this process
// may run on, by its affinity mask and by any processor quota of its cgroup (version 2) or
// of a cgroup above it, eight at most.
#pragma once

#include <string>

namespace app {

// The processors a cpu.max line grants ("QUOTA PERIOD" in microseconds, a part of a
// processor counting as a whole one); 0 for "max PERIOD" or a line that is not one.
int quotaProcessors(const std::string& cpuMax);

// The smallest quota on the way from the cgroup that selfCgroup (the text of
// /proc/self/cgroup) names for version 2 up to the root, reading cpu.max under the
// hierarchy's mount point mount; 0 where no cgroup on the way has a quota.
int cgroupProcessors(const std::string& selfCgroup, const std::string& mount);

// The processors in the calling thread's affinity mask, at least 1.
int affinityProcessors();

// The threads for maskProcessors processors under a quota of quota (0: none): the
// smaller, at least 1 and at most the synthesizer's limit.
int renderThreadLimit(int maskProcessors, int quota);

// renderThreadLimit for this process as the system runs it now.
int renderThreadLimit();

// The tasks that are running or ready to run on the machine, by the procs_running line of
// procStat (the text of /proc/stat); -1 without one.
int runningTasks(const std::string& procStat);

// The processors this process may run on that have nothing to run now (the calling
// thread counted as running), by its affinity mask and /proc/stat; 0 when none, or when
// /proc/stat cannot tell.
int spareProcessors();

}  // namespace app
