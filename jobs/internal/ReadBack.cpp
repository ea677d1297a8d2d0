/*
 * Checks a restored file by reading it back on a thread of its own while the writer is still
 * producing it. The writer reports each finished member through Written, which records its size
 * and CRC-32 and moves written_ and stored_ forward under the mutex. Run waits in NextRange for
 * whole stretches of stored bytes, has the reader settle them, and Check reads them in blocks into
 * Feed, which carries each member's CRC-32 across block edges. Finish sets finishing_ so the
 * thread reads the tail up to written_, then compares what was read with what was written. The
 * destructor sets abandoned_, which stops the thread at its next block, and joins it.
 */
#include "jobs/internal/ReadBack.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>

namespace coffrix {
namespace {

// Reading back in large blocks keeps the device streaming. A multiple of
// the direct reads' alignment, and mapped on its own (page-aligned).
constexpr std::size_t kBlock = std::size_t{4} << 20;
// Ranges end on multiples of kStretch and reads advance by kBlock, so each read starts on a
// multiple of kBlock and keeps the direct reads' alignment.
static_assert(kBlock % DeviceReader::kAlignment == 0);

// The reasons a check can fail; Finish falls back to kLess when the thread recorded none.
constexpr char kOther[] = "it did not read back as what was decoded";
constexpr char kMore[] = "it holds more than was decoded";
constexpr char kLess[] = "it holds less than was decoded";

}  // namespace

// Members are initialised in declaration order, and thread_ is declared last, so opened_ and
// reader_ exist before Run starts.
ReadBack::ReadBack(Job& job, const NewFile& file)
    : job_(job), opened_(OpenReader(file)), thread_(job, FaultSite::ReadBack, [this] { Run(); })
{
}

// Setting abandoned_ under the mutex means NextRange either sees it before it waits or is woken by
// the notify. Check also polls it each block, so the thread stops within one block.
ReadBack::~ReadBack()
{
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    thread_.Join();
}

// The result becomes opened_, which Run checks before it allocates its block or reads anything.
bool ReadBack::OpenReader(const NewFile& file)
{
    FileError error;
    return reader_.Open(file, &job_.files, error) || job_.Fail(error);
}

// `stored` may lag `end` when the file ends in a hole; the notify wakes NextRange to see whether a
// whole stretch is now ready.
void ReadBack::Written(const MemberRecord& member, std::int64_t end, std::int64_t stored)
{
    std::lock_guard lock(mutex_);
    members_.push_back(member);
    written_ = end;
    stored_ = stored;
    changed_.notify_all();
}

// Returns false so that callers can fail with a single return statement.
bool ReadBack::Problem(const char* what)
{
    if (!*problem_)
        problem_ = what;
    return false;
}

// With no member recorded yet it returns true with left_ still 0, which Feed then reports as more
// bytes than were decoded.
bool ReadBack::NextMember()
{
    while (left_ == 0) {
        MemberRecord current;
        {
            std::lock_guard lock(mutex_);
            if (member_ >= members_.size())
                return true;
            // The record is copied under the lock because Written may reallocate members_ at any
            // time.
            current = members_[member_];
        }
        if (current.contentSize != 0) {
            left_ = current.contentSize;
            return true;
        }
        // A member with nothing in it closes at once.
        if (crc_ != current.crc)
            return Problem(kOther);
        ++member_;
    }
    return true;
}

bool ReadBack::Feed(std::span<const std::uint8_t> bytes)
{
    // The members lie one after another; each CRC-32 runs over whatever
    // reads its bytes span.
    for (std::size_t at = 0; at < bytes.size();) {
        if (!NextMember())
            return false;
        if (left_ == 0)
            return Problem(kMore);
        // A 4 MiB block that holds the last 1 MiB of one member takes 1 MiB, closes that member,
        // then takes the other 3 MiB for the next. The take never exceeds left_, so the narrowing
        // below cannot lose bits.
        const std::size_t take = std::min<std::size_t>(bytes.size() - at, left_);
        crc_ = libdeflate_crc32(crc_, bytes.data() + at, take);
        at += take;
        left_ -= static_cast<std::uint32_t>(take);
        if (left_ == 0) {
            std::uint32_t expected = 0;
            {
                std::lock_guard lock(mutex_);
                expected = members_[member_].crc;
            }
            if (crc_ != expected)
                return Problem(kOther);
            crc_ = 0;
            ++member_;
        }
    }
    return true;
}

bool ReadBack::Check(std::int64_t from, std::int64_t to, std::span<std::uint8_t> block)
{
    FileError error;
    for (std::int64_t offset = from; offset < to;) {
        if (job_.Halted() || abandoned_)
            return false;
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - offset, kBlock));
        if (!reader_.Read(offset, block, want, error)) {
            job_.Fail(error);
            return false;
        }
        if (!Feed(block.first(want)))
            return false;
        offset += static_cast<std::int64_t>(want);
        checked_ = offset;
    }
    // Closes any empty members lying right at the end of the range.
    return NextMember();
}

bool ReadBack::NextRange(std::int64_t& to, bool& finishing)
{
    std::unique_lock lock(mutex_);
    const bool woken = changed_.wait(lock, job_.HaltToken(), [&] {
        return abandoned_ || finishing_ || stored_ - checked_ >= kStretch;
    });
    if (!woken || abandoned_)
        return false;
    finishing = finishing_;
    // While writing, the range rounds down to whole stretches: checked_ 32 MiB and stored_ 60 MiB
    // give 32 + 1 × 16 = 48 MiB. When finishing it runs to written_, holes at the end included.
    to = finishing ? written_ : checked_ + (stored_ - checked_) / kStretch * kStretch;
    return true;
}

void ReadBack::Run()
{
    Bytes block(opened_ ? kBlock : 0);
    FileError error;
    std::int64_t to = 0;
    bool finishing = false;
    while (opened_ && NextRange(to, finishing)) {
        job_.FaultPoint(FaultSite::ReadBack);
        // A stretch still being written waits for the device to have it;
        // the tail comes after the job's flush, and has only to be dropped.
        const std::int64_t from = checked_;
        const bool ready = finishing ? reader_.Drop(from, to - from, error) : reader_.Settle(from, to - from, error);
        if (!ready)
            job_.Fail(error);
        if (!ready || !Check(from, to, block)) {
            // The reason is already set, by the job's failure or by Problem, or the job was halted
            // or abandoned.
            failed_ = true;
            break;
        }
        if (finishing)
            break;
    }
    // failed_ and problem_ are written before done_ is set under the lock, so Finish reads them
    // only after it has seen done_ and joined the thread.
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
            // Waits in 50 ms slices so that progress can follow checked_, which is atomic; the
            // lock is released around the progress call.
            if (!changed_.wait_for(lock, job_.HaltToken(), std::chrono::milliseconds(50), [&] { return done_; })) {
                // Returns without joining; the destructor joins the thread.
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
    // A member whose bytes never all arrived leaves member_ short of members_.size(), and that is
    // reported as holding less.
    if (failed_ || checked_.load() != total || member_ != members_.size())
        return job_.Fail(JobStatus::CheckFailed, job_.outcome.output, QString::fromLatin1(*problem_ ? problem_ : kLess));
    job_.progress.Set(100);
    return true;
}

}  // namespace coffrix
