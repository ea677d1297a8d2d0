// What one running job carries between its steps: progress reporting, the
// test hook for writes, the worker pool, recycled buffers and the outcome
// being built. Internal to the jobs.
#pragma once

#include "jobs/FileJobs.h"
#include "jobs/JobFiles.h"

#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace coffrix {

using Bytes = std::vector<std::uint8_t>;
using ReadFn = std::function<bool(std::int64_t offset, std::span<std::uint8_t> into, FileError&)>;
// Takes the next transformed chunk, in order; it may keep the bytes (move
// them out) or only read them.
using ChunkFn = std::function<bool(Bytes& chunk)>;

class Progress {
public:
    explicit Progress(const ProgressFn& report) : report_(report) {}

    void Stage(JobStage stage)
    {
        stage_ = stage;
        last_ = -1;
        Set(0);
    }

    void Set(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        if (percent == last_)
            return;
        last_ = percent;
        if (report_)
            report_(stage_, percent);
    }

    void Fraction(std::int64_t done, std::int64_t total)
    {
        Set(total > 0 ? static_cast<int>(done * 100 / total) : 0);
    }

    // The bar after the i-th full block of a payload cut into blockCount
    // blocks: i x step, step = 100 / blockCount in single precision.
    void Blocks(std::int64_t fullBlocksDone, std::int64_t blockCount)
    {
        const float step = 100.0f / static_cast<float>(blockCount);
        Set(static_cast<int>(static_cast<float>(fullBlocksDone) * step));
    }

private:
    const ProgressFn& report_;
    JobStage stage_ = JobStage::Compressing;
    int last_ = -1;
};

// Buffers handed to pool tasks are taken from and given back to this list
// on the job's thread, so a job reuses a few buffers instead of allocating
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

private:
    static constexpr std::size_t kKept = 32;
    std::vector<Bytes> free_;
};

struct Job {
    Job(const QString& chosen, CipherState& state, Random& random, const ProgressFn& report,
        const JobOptions& options)
        : state(state), random(random), progress(report), faults(options.failWritesAfter),
          pieceSize(std::clamp<std::size_t>(options.pieceSize, 1, kMaxMemberContent))
    {
        const int threads = options.threads > 0
            ? options.threads
            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        pool.setMaxThreadCount(threads);
        depth = 2 * static_cast<std::size_t>(threads);
        outcome.chosen = chosen;
    }

    bool Fail(JobStatus status, const QString& path, const QString& reason)
    {
        outcome.status = status;
        outcome.path = path;
        outcome.reason = reason;
        return false;
    }

    bool Fail(JobStatus status, const FileError& error)
    {
        if (error.diskFull && status == JobStatus::WriteFailed)
            status = JobStatus::DiskFull;
        return Fail(status, error.path, error.reason);
    }

    CipherState& state;
    Random& random;
    Progress progress;
    WriteFaults faults;
    std::size_t pieceSize;
    std::size_t depth = 2;  // tasks in flight per queue
    Buffers buffers;
    QThreadPool pool;
    JobOutcome outcome;
};

}  // namespace coffrix
