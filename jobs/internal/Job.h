// What one running job carries between its steps and its threads: the
// password and the keys made from it, progress reporting, the test faults,
// recycled buffers, and the one place where a failure or a stop request is
// recorded and halts every stage.
#pragma once

#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"
#include "jobs/JobOptions.h"
#include "jobs/JobOutcome.h"
#include "jobs/JobPassword.h"
#include "jobs/WipedBytes.h"
#include "jobs/internal/SafeFiles.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace coffrix {

// Reports stage, percentage and, for a folder, its count of files; used on
// the job's own thread only.
class Progress {
public:
    explicit Progress(const ProgressFn& report) : report_(report) {}

    void Stage(JobStage stage)
    {
        stage_ = stage;
        last_ = -1;
        itemsDone_ = itemsTotal_ = 0;
        Set(0);
    }

    void Set(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        if (percent == last_)
            return;
        last_ = percent;
        Report();
    }

    void Fraction(std::int64_t done, std::int64_t total)
    {
        Set(total > 0 ? static_cast<int>(done * 100 / total) : 0);
    }

    // The count of the stage: `done` of `total` (raised to `done` when more
    // came than were counted). A tree of small files moves it thousands of
    // times a second: it is told every kItemsEvery, and when it is complete.
    void Items(std::int64_t done, std::int64_t total)
    {
        total = std::max(total, done);
        if (done == itemsDone_ && total == itemsTotal_)
            return;
        itemsDone_ = done;
        itemsTotal_ = total;
        if (done == total || Clock::now() - told_ >= kItemsEvery)
            Report();
    }

    // The bar after the i-th full block of a payload cut into blockCount
    // blocks: i x step, step = 100 / blockCount in single precision.
    void Blocks(std::int64_t fullBlocksDone, std::int64_t blockCount)
    {
        const float step = 100.0f / static_cast<float>(blockCount);
        Set(static_cast<int>(static_cast<float>(fullBlocksDone) * step));
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kItemsEvery = std::chrono::milliseconds(100);

    void Report()
    {
        if (!report_)
            return;
        if (itemsTotal_ > 0)
            told_ = Clock::now();
        report_(JobProgress{stage_, std::max(last_, 0), itemsDone_, itemsTotal_});
    }

    const ProgressFn& report_;
    JobStage stage_ = JobStage::Compressing;
    int last_ = -1;
    std::int64_t itemsDone_ = 0;
    std::int64_t itemsTotal_ = 0;
    Clock::time_point told_{};
};

// Buffers for pool tasks are taken from and given back to this list on
// the job's thread, so a job reuses a few buffers instead of allocating
// (and faulting in) fresh ones for every piece.
class Buffers {
public:
    Bytes Take(std::size_t size)
    {
        Bytes bytes;
        if (!free_.empty()) {
            bytes = std::move(free_.back());
            free_.pop_back();
        }
        bytes.resize(size);
        return bytes;
    }

    void Give(Bytes&& bytes)
    {
        if (free_.size() < kKept)
            free_.push_back(std::move(bytes));
    }

    // Gives back every buffer kept. Each stage's buffers are of its own
    // size -- 4 MiB pieces and their frames, 1 MiB of chunks -- and their
    // pages stay touched: kept into the next stage, a stage's buffers
    // would add to the next one's instead of making room for them.
    void Release() { free_.clear(); }

private:
    static constexpr std::size_t kKept = 32;
    std::vector<Bytes> free_;
};

class Job {
public:
    Job(const QByteArray& chosen, JobPassword& password, const JobSeeds& seeds, Random& random,
        const ProgressFn& report, const JobOptions& options);
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Records the job's failure and halts every stage. The first failure
    // is the one reported: what fails after it only follows from the halt.
    // Safe on any thread. Always returns false, so steps can end with it.
    bool Fail(JobStatus status, const QByteArray& path, const QString& reason);
    bool Fail(const FileError& error);
    // The failure an escaped exception stands for.
    void FailWith(std::exception_ptr error);

    // True once a failure or a stop request has halted the job. Every wait
    // in the job's threads also ends at once when this becomes true.
    bool Halted() const { return halt_.stop_requested(); }
    std::stop_token HaltToken() const { return halt_.get_token(); }

    // From here on the job finishes what it has started: putting the
    // output in place and removing what it replaces takes moments, and a
    // job stopped half way through it would leave both files to sort out.
    // False when a failure or stop request came first: nothing may be
    // committed then.
    bool BeginCommit();

    // Test seams: an allocation at `site` fails (the allocationPass-th time
    // the site comes here), something there throws, or a thread does not
    // start, when the job's faults say so.
    void FaultPoint(FaultSite site);
    bool ThreadMayStart();

    // The outcome once every thread has ended.
    JobOutcome Finish(bool succeeded);

    // The job is done with the password: at once after a strong key is
    // derived, else when the job ends. Only the first call counts.
    void SpendPassword();
    // The classic format's keys, while the password is not spent.
    const PasswordKeys& ClassicKeys() const { return password_.ClassicKeys(); }
    // The strong password (NFC, UTF-8), until it is spent.
    std::span<const std::uint8_t> StrongPassword() const { return password_.StrongPassword(); }
    bool HasPassword(FileFormat which) const { return password_.Has(which); }

    // Classic: the seeds (encryption's own; decryption's from the header)
    // and the generator; the mask tables are the classic steps' own.
    // Strong: the derived subkeys and the cost of a new file's key. All
    // wiped when the job ends.
    JobSeeds seeds;
    Random& random;
    Secret<StrongKeys> strongKeys;
    const FileFormat format;  // a new .vlt's
    const StrongCost cost;
    const std::uint8_t strongVersion;  // a new strong file's
    const int frameLevel;              // new zstd frames'
    const StrongCost mostCost;
    Progress progress;
    FileFaults files;  // the seams, as the file layer meets them
    const int threads;
    const std::size_t pieceSize;
    const std::size_t depth;  // tasks in flight per ordered queue
    const bool replace;
    const bool keepSource;
    const bool leaveOutUnreadable;  // a folder's entries its look found unreadable
    RunOutputs* const run;  // told what the job made, when it is part of a run
    Buffers buffers;
    // Filled in by the job's thread, its names before any other thread
    // starts (they read them for failures); Finish adds the failure.
    JobOutcome outcome;

private:
    void Cancel();

    JobPassword& password_;
    bool passwordSpent_ = false;
    std::stop_source halt_;
    std::mutex mutex_;
    bool committing_ = false;
    struct Failure {
        JobStatus status;
        QByteArray path;
        QString reason;
    };
    std::optional<Failure> failure_;
    std::atomic<int> threadsStarted_{0};
    std::atomic<int> allocationPasses_{0};
    std::atomic<bool> somethingThrown_{false};
    std::optional<std::stop_callback<std::function<void()>>> stopRequest_;
};

}  // namespace coffrix
