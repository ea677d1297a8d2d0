// Reads a restored file back from the device and checks it against the
// members it was written from -- their sizes in all, and each one's CRC-32
// -- before the .vlt may be deleted. It starts while the job still writes:
// each stretch the file's early write-back has put on the device is waited
// for and read back on a thread of its own, so that by the time the job has
// flushed its file only its tail is left to read. What "from the device"
// means on each file system is DeviceReader's to say.
//
// Who touches what:
// - the writer's thread owns the NewFile and only tells Written;
// - the read-back's thread owns its DeviceReader (its own descriptor on the
//   file, opened before the writer starts), the block it reads into and the
//   running CRC, and never touches the NewFile;
// - the job's thread calls Finish, or drops the ReadBack, which abandons
//   the reading without reading on.
#pragma once

#include "jobs/internal/DeviceReader.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/MemberWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace coffrix {

class ReadBack {
public:
    // Opens its own descriptor on `file`; a failure to open it fails the job.
    ReadBack(Job& job, const NewFile& file);
    // Abandons what is left to read: a job that ends without Finish (a
    // failure, a stop, an exception on its way out) reads nothing more.
    ~ReadBack();
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // The member writer's thread: a member with this size and CRC-32 now
    // lies in the file up to `end`, of which the bytes before `stored` are
    // written (the rest is a hole at the end, not yet part of the file).
    void Written(const MemberRecord& member, std::int64_t end, std::int64_t stored);
    // The job's thread, once the file is flushed: reads what is left and
    // gives the verdict. CheckFailed otherwise.
    bool Finish();
    // Where the bytes it reads come from.
    ReadBackFrom From() const { return reader_.From(); }

private:
    bool OpenReader(const NewFile& file);
    void Run();
    // Waits for the next range to read: a whole number of stretches while
    // the job writes, the rest once it finishes. False once abandoned.
    bool NextRange(std::int64_t& to, bool& finishing);
    // Reads [from, to) and runs the members' CRC-32 over it, under no lock.
    bool Check(std::int64_t from, std::int64_t to, std::span<std::uint8_t> block);
    // Runs the CRC-32 over bytes that follow those fed before.
    bool Feed(std::span<const std::uint8_t> bytes);
    // Moves past members that hold nothing, to one with bytes to come;
    // false when one of them is wrong.
    bool NextMember();
    // Records why the file did not read back; the first reason stays.
    bool Problem(const char* what);

    static constexpr std::int64_t kStretch = std::int64_t{16} << 20;
    Job& job_;
    DeviceReader reader_;                // the thread's once it starts
    const bool opened_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<MemberRecord> members_;  // under mutex_
    std::int64_t written_ = 0;           // under mutex_: the file's length
    std::int64_t stored_ = 0;            // under mutex_: what of it can be read back before the flush
    bool finishing_ = false;             // under mutex_: Finish was called, read to the end
    bool done_ = false;                  // under mutex_
    std::atomic<bool> abandoned_{false}; // set under mutex_; the thread stops reading at once
    std::atomic<std::int64_t> checked_{0};  // the thread's: what it has read back
    std::size_t member_ = 0;             // the thread's: the member its CRC is running over
    std::uint32_t left_ = 0;             // the thread's: that member's bytes still to come
    std::uint32_t crc_ = 0;              // the thread's
    bool failed_ = false;                // the thread's, read by Finish once it is done
    const char* problem_ = "";           // the thread's, read by Finish once it is done
    JobThread thread_;  // last: it starts on a reader whose parts all exist
};

}  // namespace coffrix
