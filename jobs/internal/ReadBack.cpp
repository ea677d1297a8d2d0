#include "jobs/internal/ReadBack.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>

namespace coffrix {
namespace {

// Reading back in large blocks keeps the device streaming.
constexpr std::size_t kBlock = std::size_t{4} << 20;

}  // namespace

ReadBack::ReadBack(Job& job, NewFile& file)
    : job_(job), file_(file), thread_(job, FaultSite::ReadBack, [this] { Run(); })
{
}

ReadBack::~ReadBack()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    thread_.Join();
}

void ReadBack::Written(const MemberRecord& member, std::int64_t end, std::int64_t stored)
{
    std::lock_guard lock(mutex_);
    members_.push_back(member);
    written_ = end;
    stored_ = stored;
    changed_.notify_all();
}

bool ReadBack::Check(std::int64_t from, std::int64_t to, Bytes& block)
{
    // The members lie one after another; each CRC-32 runs over whatever
    // reads its bytes span. A member with nothing in it closes at once.
    const auto nextMember = [&] {
        while (left_ == 0) {
            MemberRecord current;
            {
                std::lock_guard lock(mutex_);
                if (member_ >= members_.size())
                    return true;
                current = members_[member_];
            }
            if (crc_ != current.crc && current.contentSize == 0) {
                problem_ = "it did not read back as what was decoded";
                return false;
            }
            if (current.contentSize != 0) {
                left_ = current.contentSize;
                return true;
            }
            ++member_;
        }
        return true;
    };
    FileError error;
    for (std::int64_t offset = from; offset < to;) {
        if (job_.Halted())
            return false;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - offset, kBlock));
        const std::span<std::uint8_t> bytes(block.data(), want);
        if (!file_.ReadExactly(offset, bytes, error)) {
            job_.Fail(error);
            return false;
        }
        for (std::size_t at = 0; at < want;) {
            if (!nextMember() || left_ == 0) {
                problem_ = "it holds more than was decoded";
                return false;
            }
            const std::size_t take = std::min<std::size_t>(want - at, left_);
            crc_ = libdeflate_crc32(crc_, bytes.data() + at, take);
            at += take;
            left_ -= static_cast<std::uint32_t>(take);
            if (left_ == 0) {
                std::uint32_t expected = 0;
                {
                    std::lock_guard lock(mutex_);
                    expected = members_[member_].crc;
                }
                if (crc_ != expected) {
                    problem_ = "it did not read back as what was decoded";
                    return false;
                }
                crc_ = 0;
                ++member_;
            }
        }
        offset += static_cast<std::int64_t>(want);
        checked_ = offset;
    }
    return nextMember();
}

void ReadBack::Run()
{
    Bytes block(kBlock);
    for (;;) {
        std::int64_t to = 0;
        bool finishing = false;
        {
            std::unique_lock lock(mutex_);
            const bool woken = changed_.wait(lock, job_.HaltToken(),
                                             [&] { return finishing_ || stored_ - checked_ >= kStretch; });
            if (!woken)
                return;
            finishing = finishing_;
            to = finishing ? written_ : checked_ + (stored_ - checked_) / kStretch * kStretch;
        }
        // A stretch still being written waits for the device to have it,
        // and is then read from the device, not from memory.
        job_.FaultPoint(FaultSite::ReadBack);
        const std::int64_t from = checked_;
        if (!finishing)
            file_.SettleRange(from, to - from);
        if (!Check(from, to, block)) {
            failed_ = true;
            break;
        }
        if (finishing)
            break;
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

bool ReadBack::Finish()
{
    job_.progress.Stage(JobStage::Checking);
    std::int64_t total = 0;
    {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        total = written_;
        changed_.notify_all();
        while (!done_) {
            if (!changed_.wait_for(lock, job_.HaltToken(), std::chrono::milliseconds(50), [&] { return done_; })) {
                if (job_.Halted())
                    return false;
                lock.unlock();
                job_.progress.Fraction(checked_.load(), total);
                lock.lock();
            }
        }
    }
    thread_.Join();
    if (job_.Halted())
        return false;
    if (failed_ || checked_.load() != total || member_ != members_.size())
        return job_.Fail(JobStatus::CheckFailed, job_.outcome.output,
                         QString::fromLatin1(*problem_ ? problem_ : "it holds less than was decoded"));
    job_.progress.Set(100);
    return true;
}

}  // namespace coffrix
