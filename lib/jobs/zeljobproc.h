// The processes of print jobs as the process table shows them: a job is its
// zelprint, which leads the job's process group (the interface script, the
// back-end and their helpers). Finding the jobs a scheduler left and ending
// every process of them, for zelshut (a scheduler that will not stop) and
// for the scheduler's own start (jobs of a run that was killed).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zel {

// A job: its zelprint's process id and start time (which tells it from a
// later process that got the same id).
struct JobProcess {
    long pid = 0;
    unsigned long long start = 0;
};

// The live zelprints that are children of `parent`.
std::vector<JobProcess> zelprints_of(long parent);
// The live zelprints started under the program path `zelprint_path` (the
// scheduler starts each by the path of the home tree's bin/zelprint, so
// this finds the jobs of one home tree whoever their parent is now); a
// process counts only when it runs that program file, not merely when its
// first argument names it, which any user could arrange.
std::vector<JobProcess> zelprints_started_as(const std::string& zelprint_path);
// The process holding a lockf lock on `path` (a printer's lock file, held
// by its job's zelprint), as a job; none when the file is free or missing.
std::vector<JobProcess> lock_holder_job(const std::string& path);
// Adds the jobs of `more` not in `to` yet.
void add_jobs(std::vector<JobProcess>& to, const std::vector<JobProcess>& more);
// The live processes of a job: its zelprint (while it is that same
// process) and every process of its process group.
std::vector<long> job_processes(const JobProcess& job);
// Ends every process of the jobs: SIGTERM (the back-ends end as on a stop
// and each zelprint reports its end), then SIGKILL for what is left after
// `term_wait`. True when nothing of them is left within `kill_wait` more.
bool end_job_processes(const std::vector<JobProcess>& jobs, std::chrono::milliseconds term_wait,
                       std::chrono::milliseconds kill_wait);

}  // namespace zel
