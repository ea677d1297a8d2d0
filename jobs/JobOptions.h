// The jobs' vocabulary: their stages and progress, the options a caller
// sets, and the seams through which a test makes a job fail as the system
// could.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/ZstdFrames.h"

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <sys/types.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace coffrix {

// PreparingKey and CheckingPassword are the strong format's key
// derivation, before a strong file is encrypted or decrypted. Checking is
// the read-back of what a job wrote, before it deletes anything.
// Removing: a folder's tree, once its .vlt is in place.
enum class JobStage { PreparingKey, Compressing, Encrypting, Checking, CheckingPassword, Decrypting, Decompressing,
                      Removing };

// One progress report. A folder's encryption adds its count of files: the
// files read so far, of the total its first walk found; and, while its tree
// is removed, the entries gone through of those archived. Other jobs count
// nothing (itemsTotal 0).
struct JobProgress {
    JobStage stage = JobStage::Compressing;
    int percent = 0;                // of the stage, 0 to 100
    std::int64_t itemsDone = 0;
    std::int64_t itemsTotal = 0;    // 0: nothing is counted
};

// Called at the start of each stage with 0, then whenever the percentage
// changes; a count that moves is reported at most every tenth of a second,
// and once more when it reaches its total. A listener takes the whole
// report, or only the stage and percentage.
class ProgressFn {
public:
    ProgressFn() = default;
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ProgressFn> && std::invocable<F&, const JobProgress&>)
    ProgressFn(F fn) : fn_(std::move(fn))
    {
    }
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, ProgressFn> && !std::invocable<F&, const JobProgress&>
                 && std::invocable<F&, JobStage, int>)
    ProgressFn(F fn) : fn_([fn = std::move(fn)](const JobProgress& p) mutable { fn(p.stage, p.percent); })
    {
    }

    void operator()(const JobProgress& report) const { fn_(report); }
    void operator()(JobStage stage, int percent) const { fn_(JobProgress{stage, percent}); }
    explicit operator bool() const { return static_cast<bool>(fn_); }

private:
    std::function<void(const JobProgress&)> fn_;
};

// Threads that a test can make fail to allocate. Worker: the workers
// compressing pieces and transforming blocks; Decoder: the stream
// decoder's own thread; DecodeWorker: the workers decoding members in
// parallel; Writer: the thread that takes decoded members; ReadBack: the
// thread that reads a restored file back.
enum class FaultSite { None, JobThread, Worker, Decoder, Writer, DecodeWorker, ReadBack };

// Where a test makes a job fail as the system could. Each seam is in the
// jobs' own code, so no test needs to replace system calls. Set them with
// designated initialisers: {.flushFails = true}.
struct JobFaults {
    std::int64_t failWritesAfter = -1;        // writes fail (no space) once this many bytes are written
    int threadsThatStart = -1;                // threads beyond this many fail to start
    FaultSite allocationFails = FaultSite::None;  // an allocation there throws:
    int allocationPass = 1;                   // the first, or this one of the site's passes from 1
    FaultSite somethingThrows = FaultSite::None;  // an unforeseen exception is thrown there, once
    bool flushFails = false;                  // flushing a file to disk fails (EIO)
    bool folderSyncFails = false;             // flushing a folder fails (EIO)
    bool noUnnamedFiles = false;              // as on file systems without unnamed files
    bool noExclusiveRename = false;           // as on file systems whose rename cannot refuse a taken name
    bool writesTakeNothing = false;           // write() returns 0, as a broken device might
    std::int64_t failCall = 0;                // the Nth file-system call (from 1) fails with EIO
    std::int64_t* callsMade = nullptr;        // gets how many file-system calls the job made
    bool corruptBeforeCheck = false;          // a byte of the file about to be read back changes on the device
    bool membersSwapped = false;              // the second and third members are written in each other's place
    bool predictableNames = false;            // temporary names count up instead of being drawn at random
    std::int64_t memoryRoom = -1;             // the system says it can give this many bytes (-1: ask it)
    std::int64_t freeSpace = -1;              // the output's file system has this many bytes free (-1: ask it)
    // A folder's entries of this name may not be read (EACCES), as a
    // non-root user meets a file without read permission: from the look's
    // walk on, or, when `unreadableUnseen`, only once the job opens them.
    const char* unreadableName = nullptr;
    bool unreadableUnseen = false;
};

// The files the jobs of one run (a command line's files, a batch in the
// windows) have made: a later job of the run never replaces one of them,
// whatever it may replace. Used by one job at a time.
class RunOutputs {
public:
    void Add(dev_t device, ino_t inode) { made_.emplace_back(device, inode); }
    bool Has(dev_t device, ino_t inode) const
    {
        return std::find(made_.begin(), made_.end(), std::pair{device, inode}) != made_.end();
    }

private:
    std::vector<std::pair<dev_t, ino_t>> made_;
};
// What a reader agrees to spend on a strong file's key unless told
// otherwise: 4 passes over 1 GiB, the most libsodium names for keys of
// sensitive data, and four times what Coffrix writes. The format allows up
// to 16 passes over 4 GiB (kStrongMostCost), which a crafted header could
// make any reader spend minutes and gigabytes on before the password is
// even checked; a file that asks more than this is refused unless the user
// allows it.
inline constexpr StrongCost kReaderMostCost{4, std::uint64_t{1} << 30};

struct JobOptions {
    int threads = 0;                     // worker threads; 0 means one per core
    std::size_t pieceSize = 0;           // bytes of source per member or frame; 0: the format's own
    bool replace = false;                // an existing output file may be replaced
    bool keepSource = false;             // the file the job was made from stays once the output is in place
    // A folder's entries that its look found unreadable are left out and
    // in place; without it, a folder that holds any is refused (Unreadable).
    bool leaveOutUnreadable = false;
    RunOutputs* run = nullptr;           // the run the job is part of, which it tells what it made
    FileFormat format = FileFormat::Strong;  // the format a new .vlt is written in
    StrongCost cost = kStrongDefaultCost;  // Argon2id's cost for a new strong file
    // The most a strong file's key may cost to derive: a file that asks for
    // more is refused (CostTooHigh) before the password is used. Beyond the
    // format's own bound a file is damaged, whatever this allows.
    StrongCost mostCost = kReaderMostCost;
    std::stop_token stop;                // a stop request ends the job as Cancelled
    JobFaults faults;
    // For benchmarks and tests only (coffrix-bench); the program leaves
    // them be. The version a new strong file is written in -- 1 holds gzip
    // members, for comparing the versions -- and the zstd level of new
    // frames (the level is no part of the format).
    std::uint8_t strongVersion = kStrongVersion;
    int frameLevel = kFrameLevel;
};

}  // namespace coffrix
