// A run of jobs on one or more files, as the windows and the command line
// both drive it. Every file is looked at first, and the plans together
// (LookAtRun); each side answers its own questions about a file (its key's
// cost, a .vlt to encrypt again, an output to replace); the refusals are
// told at once; files of mixed formats are asked about once; the password
// is asked for once; then the jobs run one after another, each plan let go
// of as its job ends (the job closes its descriptors), so that a source
// already deleted frees its space at once rather than at the end of the
// run. The first job's check decides
// the password: a wrong one ends the run before any other job. A cancelled
// job ends it too.
//
// Nothing here is said in words: the sides get plans and outcomes, and say
// them as they say things.
#pragma once

#include "cipher/Random.h"
#include "jobs/FileJobs.h"
#include "jobs/JobPassword.h"
#include "jobs/JobPlan.h"
#include "jobs/JobSeeds.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace coffrix {

// A side's answer to a question about one file.
enum class BatchAnswer {
    Go,      // its job runs
    Skip,    // it is left out, quietly: the user said no
    Refuse,  // it is refused, and told among the refusals
};

// A file whose job is to run, and what was said of it.
struct BatchFile {
    JobPlan plan;
    FileFormat format = FileFormat::Strong;  // of the .vlt its job writes or reads
    bool replace = false;                    // its output may be replaced
    bool leaveOutUnreadable = false;         // a folder's unreadable entries are left out
    std::optional<StrongCost> mostCost;      // its key's cost, allowed for it alone
};

// The job about to run: the `index`th of `count`.
struct BatchStep {
    std::size_t index = 0;
    std::size_t count = 0;
    const BatchFile& file;
};

// One job, ready to run with the progress and the stop its side gives it.
using BatchWork = std::function<JobOutcome(const ProgressFn& progress, std::stop_token stop)>;

// What each side supplies. A question left empty is answered Refuse; the
// other calls may be left empty.
struct BatchCalls {
    // Asked of each file in this order, before the password.
    std::function<BatchAnswer(const JobPlan&)> costTooHigh;  // its key costs more than the run allows
    std::function<BatchAnswer(const JobPlan&)> encryptAgain; // its name ends in .vlt, and it is to be encrypted
    std::function<BatchAnswer(const JobPlan&)> replace;      // a file holds its output's name
    // A folder to encrypt holds entries that may not be read
    // (Look().unreadableEntries): Go leaves them out and in place.
    std::function<BatchAnswer(const JobPlan&)> unreadable;
    // The refusals, in the files' order, once every file is looked at;
    // `files` is how many were given.
    std::function<void(const std::vector<JobOutcome>& refusals, std::size_t files)> refused;
    // When the files to run are of both formats: go on (true)? Asked once,
    // before the password.
    std::function<bool(int classic, int strong)> mixedFormats;
    // The password for files of `formats` (BatchFormats), asked once;
    // nothing abandons the run.
    std::function<std::optional<JobPassword>(const std::vector<FileFormat>& formats,
                                             const std::vector<BatchFile>& files)>
        password;
    // Before each job: the seeds it writes a classic file with.
    std::function<const JobSeeds&(const BatchStep&)> seeds;
    // Runs one job: calls `work`, with the progress and the stop it wants.
    // Without it, the job runs with neither.
    std::function<JobOutcome(const BatchStep&, const BatchWork& work)> run;
    // Each job's outcome as it ends, but for a wrong password that ends the
    // run (BatchResult::wrongPassword).
    std::function<void(const JobOutcome&, const BatchStep&)> ended;
};

// What a run asks of its jobs.
struct BatchJobs {
    JobMode mode = JobMode::Encrypt;
    std::vector<QByteArray> paths;  // one or more
    JobPlaces places;               // for one file only
    JobOptions options;             // each job's, but for what is said of its file; mostCost bounds the looks
};

struct BatchResult {
    std::size_t files = 0;    // given
    std::size_t refused = 0;  // told before the password
    std::size_t skipped = 0;  // left out by an answer
    std::size_t planned = 0;  // whose jobs were to run
    std::size_t done = 0;     // whose jobs succeeded
    std::size_t failed = 0;   // whose jobs failed, the cancelled one among them
    std::size_t notRun = 0;   // left after a cancelled job or a wrong password
    bool abandoned = false;   // the mixed formats or the password were answered no
    bool wrongPassword = false;  // the first job's check refused the password
    bool cancelled = false;
    bool openedClassic = false;  // a classic .vlt was decrypted
    bool openedStrong = false;   // and a strong one
    JobOutcome last;             // of the last job that ran

    // The files that did not end well: refused, failed or not run.
    std::size_t Unsuccessful() const { return refused + failed + notRun; }
};

// The formats a password for `files` must serve: the one each job writes
// (`written`), or the one each reads.
std::vector<FileFormat> BatchFormats(JobMode mode, FileFormat written, const std::vector<BatchFile>& files);

BatchResult RunBatch(const BatchJobs& jobs, Random& random, const BatchCalls& calls);

}  // namespace coffrix
