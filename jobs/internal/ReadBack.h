// Reads a restored file back from the device and checks it against the
// members it was written from -- their sizes in all, and each one's CRC-32
// -- before the .vlt may be deleted. It starts while the job still writes:
// each stretch the file's early write-back has put on the device is waited
// for, dropped from the page cache and read back on a thread of its own,
// so that by the time the job has flushed its file only its tail is left
// to read.
#pragma once

#include "jobs/internal/Job.h"
#include "jobs/internal/JobThreads.h"
#include "jobs/internal/MemberWriter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace coffrix {

class ReadBack {
public:
    ReadBack(Job& job, NewFile& file);
    ~ReadBack();
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // The member writer's thread: a member with this size and CRC-32 now
    // lies in the file up to `end`, of which the bytes before `stored` are
    // written (the rest is a hole at the end, not yet part of the file).
    void Written(const MemberRecord& member, std::int64_t end, std::int64_t stored);
    // The job's thread, once the file is flushed and its pages dropped:
    // reads what is left and gives the verdict. CheckFailed otherwise.
    bool Finish();

private:
    void Run();
    // Reads [from, to) and runs the members' CRC-32 over it, under no lock.
    bool Check(std::int64_t from, std::int64_t to, Bytes& block);

    static constexpr std::int64_t kStretch = std::int64_t{16} << 20;
    Job& job_;
    NewFile& file_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<MemberRecord> members_;  // under mutex_
    std::int64_t written_ = 0;           // under mutex_: the file's length
    std::int64_t stored_ = 0;            // under mutex_: what of it can be read back before the flush
    bool finishing_ = false;             // under mutex_
    bool done_ = false;                  // under mutex_
    std::atomic<std::int64_t> checked_{0};  // the thread's: what it has read back
    std::size_t member_ = 0;             // the thread's: the member its CRC is running over
    std::uint32_t left_ = 0;             // the thread's: that member's bytes still to come
    std::uint32_t crc_ = 0;              // the thread's
    bool failed_ = false;                // the thread's, read by Finish once it is done
    const char* problem_ = "";
    JobThread thread_;  // last: it starts on a reader whose parts all exist
};

}  // namespace coffrix
