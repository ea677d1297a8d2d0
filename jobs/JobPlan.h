// What a job works on, opened and looked at before the password is asked
// for: the chosen file's folder and the file itself (locked against other
// jobs), the output's folder and what holds the output's name. The job then
// runs on this very plan -- the descriptors the look opened are the ones it
// reads -- so nothing is looked up twice by path between the look and the
// job.
#pragma once

#include "jobs/JobOptions.h"
#include "jobs/JobOutcome.h"
#include "jobs/VltFormat.h"

#include <QByteArray>

#include <memory>

namespace coffrix {

enum class JobMode { Encrypt, Decrypt };

// Where a job reads and writes other than beside the chosen file.
struct JobPlaces {
    QByteArray output;               // the output's path; empty: beside the chosen file, under its usual name
    bool fromStandardInput = false;  // encrypt what standard input gives; nothing is deleted
    bool toStandardOutput = false;   // write the result to standard output; nothing is deleted
    bool folders = false;            // a folder may be chosen to encrypt: its tree goes into one .vlt
};

struct PlanState;

class JobPlan {
public:
    // Opens what a job in `mode` on `path` works on, and looks at it as the
    // job would at once: a missing file, a folder (unless places.folders
    // allows one to encrypt: then its tree is walked once for its size), a link, a file with other
    // names or held by another job, a .vlt name that leaves no name to
    // restore to, an output name in the way or too long, a folder that takes
    // no files, a .vlt of a newer version or with a damaged header, a
    // strong .vlt whose key needs more memory than the system can give, an
    // output that may not fit in its folder's free space
    // (NotEnoughSpace), or a strong .vlt that asks more than `mostCost` for
    // its key (CostTooHigh, said last: a caller that allows the cost runs
    // the job with a JobOptions::mostCost that does).
    // `seams` may stand in for the memory and the free space the system
    // has. Nothing is changed.
    JobPlan(JobMode mode, const QByteArray& path, const JobPlaces& places = {},
            const StrongCost& mostCost = kReaderMostCost, const JobFaults& seams = {});
    ~JobPlan();
    JobPlan(JobPlan&&) noexcept;
    JobPlan& operator=(JobPlan&&) noexcept;

    // Success, or the outcome the job would end with at once. Its chosen
    // and output paths and, for decryption, the file's format are set
    // either way.
    const JobOutcome& Look() const;
    bool Refused() const { return !Look().Succeeded(); }
    // A plain file already holds the output's name: the job replaces it only
    // when allowed (JobOptions::replace).
    bool OutputExists() const;
    // Lets go of the descriptors the look opened (and of the file's lock),
    // keeping what it saw: the job opens them again when its turn comes and
    // goes on only if it finds the very folders and file the look saw. The
    // plans of a large batch wait so, for a process may hold only so many
    // descriptors.
    void Release();

    // The jobs' own. A job refuses a plan made for the other kind of job
    // (InternalError), with nothing done.
    PlanState& State() { return *state_; }

private:
    std::unique_ptr<PlanState> state_;
};

// Looks at the plans of one run together, once each has looked at its own
// file: two plans that name one output, or a plan whose output is the file
// another reads, would have one job write over what another reads or has
// written. Each plan of such a pair is refused (OutputClash) and its look
// names the other. Plans refused already are left out.
void LookAtRun(const std::vector<JobPlan*>& plans);

}  // namespace coffrix
