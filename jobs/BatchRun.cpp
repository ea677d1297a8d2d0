#include "jobs/BatchRun.h"
#include "jobs/FormatTraits.h"
#include "jobs/VltFormat.h"


#include <algorithm>
#include <utility>

namespace coffrix {
namespace {

BatchAnswer Ask(const std::function<BatchAnswer(const JobPlan&)>& question, const JobPlan& plan)
{
    return question ? question(plan) : BatchAnswer::Refuse;
}

// Looks at every file, then at the plans together.
std::vector<JobPlan> LookAtEach(const BatchJobs& jobs)
{
    // Every plan but the first lets go of its descriptors until its turn:
    // a run of thousands of files would need thousands of them.
    std::vector<JobPlan> looked;
    looked.reserve(jobs.paths.size());
    for (const QByteArray& path : jobs.paths) {
        looked.emplace_back(jobs.mode, path, jobs.places, jobs.options.mostCost, jobs.options.faults);
        if (looked.size() > 1)
            looked.back().Release();
    }
    std::vector<JobPlan*> all;
    for (JobPlan& plan : looked)
        all.push_back(&plan);
    LookAtRun(all);
    return looked;
}

// Looks at the files and asks the side's questions: the files whose jobs
// are to run, in order; the rest counted in `result` and, if refused, told.
std::vector<BatchFile> LookAt(const BatchJobs& jobs, const BatchCalls& calls, BatchResult& result)
{
    std::vector<JobPlan> looked = LookAtEach(jobs);
    std::vector<BatchFile> files;
    std::vector<JobOutcome> refusals;
    for (std::size_t i = 0; i < looked.size(); ++i) {
        JobPlan& plan = looked[i];
        BatchFile file{std::move(plan), FileFormat::Strong, false, false, std::nullopt};
        const JobOutcome& look = file.plan.Look();
        // Each question either lets the file go on, leaves it out, or
        // refuses it with `refusal`.
        const auto answered = [&](BatchAnswer answer, JobStatus status, const QByteArray& path) {
            if (answer == BatchAnswer::Refuse) {
                JobOutcome refusal = look;
                refusal.status = status;
                refusal.path = path;
                refusals.push_back(std::move(refusal));
            } else if (answer == BatchAnswer::Skip) {
                ++result.skipped;
            }
            return answer == BatchAnswer::Go;
        };
        // A key's cost beyond the run's is spent only when the side says
        // so, for this file alone; the job checks the memory for it then.
        if (look.status == JobStatus::CostTooHigh) {
            if (!answered(Ask(calls.costTooHigh, file.plan), look.status, look.path))
                continue;
            file.mostCost = look.cost;
        } else if (file.plan.Refused()) {
            refusals.push_back(look);
            continue;
        }
        // A folder goes only into a strong file: told before the password.
        if (jobs.mode == JobMode::Encrypt && look.folder && jobs.options.format != FileFormat::Strong) {
            answered(BatchAnswer::Refuse, JobStatus::FolderNotStrong, look.chosen);
            continue;
        }
        if (jobs.mode == JobMode::Encrypt && !jobs.places.fromStandardInput && HasVltEnding(jobs.paths[i])
            && !answered(Ask(calls.encryptAgain, file.plan), JobStatus::LooksEncrypted, jobs.paths[i]))
            continue;
        // An output in the way is told before the password is asked for;
        // the job looks again when it names its output.
        if (file.plan.OutputExists()) {
            if (!answered(Ask(calls.replace, file.plan), JobStatus::OutputExists, look.output))
                continue;
            file.replace = true;
        }
        if (!look.unreadableEntries.empty()) {
            if (!answered(Ask(calls.unreadable, file.plan), JobStatus::Unreadable, look.chosen))
                continue;
            file.leaveOutUnreadable = true;
        }
        file.format = jobs.mode == JobMode::Encrypt ? jobs.options.format : look.format;
        files.push_back(std::move(file));
    }
    result.refused = refusals.size();
    if (!refusals.empty() && calls.refused)
        calls.refused(refusals, jobs.paths.size());
    return files;
}

// Runs the jobs one after another. Each job lets go of its plan's
// descriptors as it ends, so a run holds those of the one file at work.
void RunEach(const BatchJobs& jobs, std::vector<BatchFile>& files, JobPassword& password, Random& random,
             const BatchCalls& calls, BatchResult& result)
{
    const bool encrypt = jobs.mode == JobMode::Encrypt;
    const JobSeeds none{};
    RunOutputs made;
    for (std::size_t i = 0; i < files.size(); ++i) {
        BatchFile& file = files[i];
        const BatchStep step{i, files.size(), file};
        const JobSeeds& seeds = calls.seeds ? calls.seeds(step) : none;
        JobOptions options = jobs.options;
        options.replace = options.replace || file.replace;
        options.leaveOutUnreadable = options.leaveOutUnreadable || file.leaveOutUnreadable;
        options.run = &made;
        if (file.mostCost)
            options.mostCost = *file.mostCost;
        const BatchWork work = [&](const ProgressFn& progress, std::stop_token stop) {
            options.stop = std::move(stop);
            return encrypt ? EncryptFile(file.plan, password, seeds, random, progress, options)
                           : DecryptFile(file.plan, password, random, progress, options);
        };
        const JobOutcome outcome = calls.run ? calls.run(step, work) : work({}, {});
        result.last = outcome;
        const std::size_t after = files.size() - i - 1;
        if (outcome.Succeeded()) {
            ++result.done;
            if (!encrypt)
                (TraitsOf(outcome.format).weak ? result.openedClassic : result.openedStrong) = true;
        } else if (outcome.status == JobStatus::WrongPassword && result.done == 0 && result.failed == 0) {
            result.wrongPassword = true;
            result.notRun = after;
            return;
        } else {
            ++result.failed;
        }
        if (calls.ended)
            calls.ended(outcome, step);
        if (outcome.status == JobStatus::Cancelled) {
            result.cancelled = true;
            result.notRun = after;
            return;
        }
    }
}

}  // namespace

std::vector<FileFormat> BatchFormats(JobMode mode, FileFormat written, const std::vector<BatchFile>& files)
{
    std::vector<FileFormat> formats;
    for (const BatchFile& file : files)
        formats.push_back(mode == JobMode::Encrypt ? written : file.plan.Look().format);
    return formats;
}

BatchResult RunBatch(const BatchJobs& jobs, Random& random, const BatchCalls& calls)
{
    BatchResult result;
    result.files = jobs.paths.size();
    std::vector<BatchFile> files = LookAt(jobs, calls, result);
    result.planned = files.size();
    if (files.empty())
        return result;
    const std::vector<FileFormat> formats = BatchFormats(jobs.mode, jobs.options.format, files);
    // One password for both formats opens the strong files to whoever
    // finds it in a classic one: asked once, before the password.
    const auto classic = std::count_if(formats.begin(), formats.end(), [](FileFormat f) { return TraitsOf(f).weak; });
    const auto strong = static_cast<std::ptrdiff_t>(formats.size()) - classic;
    if (classic > 0 && strong > 0 && calls.mixedFormats
        && !calls.mixedFormats(static_cast<int>(classic), static_cast<int>(strong))) {
        result.abandoned = true;
        return result;
    }
    std::optional<JobPassword> password = calls.password ? calls.password(formats, files) : std::nullopt;
    if (!password) {
        result.abandoned = true;
        return result;
    }
    password->SetUses(static_cast<int>(files.size()));
    RunEach(jobs, files, *password, random, calls, result);
    return result;
}

}  // namespace coffrix
