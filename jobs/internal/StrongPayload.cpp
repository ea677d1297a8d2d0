#include "jobs/internal/StrongPayload.h"

#include "jobs/VltFormat.h"
#include "jobs/internal/JobThreads.h"

#include <algorithm>
#include <cstring>

namespace coffrix {
namespace {

constexpr std::int64_t kTaskChunks = 16;  // chunks handed to a worker at once: 1 MiB
constexpr auto kChunk = static_cast<std::int64_t>(kChunkSize);
constexpr auto kSealed = static_cast<std::int64_t>(kSealedChunkSize);
constexpr auto kTag = static_cast<std::int64_t>(kTagSize);

struct Task {
    Bytes bytes;
    std::int64_t firstChunk = 0;
    std::int64_t chunks = 0;
    bool opened = true;
};

// Plain bytes of chunk `index` of a compressed form of `plainSize` bytes.
std::int64_t PlainLength(std::int64_t plainSize, std::int64_t index)
{
    return std::min(kChunk, plainSize - index * kChunk);
}

// The task's plain bytes lie one after another at the start of its buffer:
// each chunk moves to its sealed place, last first, and is sealed there.
void Seal(Task& task, const StrongKeys& keys, std::int64_t plainSize, std::int64_t chunkCount)
{
    for (std::int64_t i = task.chunks - 1; i >= 0; --i) {
        const std::int64_t index = task.firstChunk + i;
        const auto length = static_cast<std::size_t>(PlainLength(plainSize, index));
        std::uint8_t* sealed = task.bytes.data() + i * kSealed;
        std::memmove(sealed, task.bytes.data() + i * kChunk, length);
        SealChunk(keys, static_cast<std::uint64_t>(index), index == chunkCount - 1, {sealed, length + kTagSize});
    }
}

// The reverse: each chunk is opened where it lies and its plain bytes move
// up behind the chunk before it.
void Open(Task& task, const StrongKeys& keys, std::int64_t sealedSize, std::int64_t chunkCount)
{
    std::size_t plain = 0;
    for (std::int64_t i = 0; i < task.chunks; ++i) {
        const std::int64_t index = task.firstChunk + i;
        const auto length = static_cast<std::size_t>(std::min(kSealed, sealedSize - index * kSealed));
        std::uint8_t* sealed = task.bytes.data() + i * kSealed;
        if (!OpenChunk(keys, static_cast<std::uint64_t>(index), index == chunkCount - 1, {sealed, length})) {
            task.opened = false;
            return;
        }
        std::memmove(task.bytes.data() + plain, sealed, length - kTagSize);
        plain += length - kTagSize;
    }
    task.bytes.resize(plain);
}

// Runs the tasks of a payload of `chunkCount` chunks: `prepare` reads task
// t's bytes on the job's thread, `transform` runs on a worker, and `take`
// gets the results back in order.
template <class Prepare, class Transform, class Take>
bool RunTasks(Job& job, std::int64_t chunkCount, Prepare prepare, Transform transform, Take take)
{
    OrderedWork<Task> work(job);
    auto takeOldest = [&] {
        std::optional<Task> task = work.TakeOldest();
        if (!task || !take(*task))
            return false;
        job.buffers.Give(std::move(task->bytes));
        // As for classic blocks: i x step after the i-th chunk but the last.
        job.progress.Blocks(std::min(task->firstChunk + task->chunks, chunkCount - 1), chunkCount);
        return true;
    };
    for (std::int64_t first = 0; first < chunkCount; first += kTaskChunks) {
        if (job.Halted())
            return false;
        Task task{{}, first, std::min(kTaskChunks, chunkCount - first)};
        if (!prepare(task))
            return false;
        if (work.Full() && !takeOldest())
            return false;
        work.Submit([task = std::move(task), &transform]() mutable {
            transform(task);
            return std::move(task);
        });
    }
    while (!work.Empty())
        if (!takeOldest())
            return false;
    return true;
}

}  // namespace

bool SealPayload(Job& job, const ReadFn& read, std::int64_t plainSize, const StrongKeys& keys,
                 const ChunkFn& sink)
{
    const std::int64_t chunkCount = ChunkCount(plainSize);
    FileError error;
    const auto prepare = [&](Task& task) {
        const std::int64_t start = task.firstChunk * kChunk;
        const std::int64_t plain = std::min(plainSize, (task.firstChunk + task.chunks) * kChunk) - start;
        task.bytes = job.buffers.Take(static_cast<std::size_t>(plain + task.chunks * kTag));
        return read(start, {task.bytes.data(), static_cast<std::size_t>(plain)}, error) || job.Fail(error);
    };
    const auto transform = [&](Task& task) { Seal(task, keys, plainSize, chunkCount); };
    return RunTasks(job, chunkCount, prepare, transform, [&](Task& task) { return sink(task.bytes); });
}

bool OpenPayload(Job& job, const ReadFn& read, std::int64_t offset, std::int64_t sealedSize,
                 const StrongKeys& keys, JobStatus damaged, const QByteArray& path, const ChunkFn& sink)
{
    const std::optional<std::int64_t> plainSize = PlainSizeOf(sealedSize);
    if (!plainSize)
        return job.Fail(damaged, path, QStringLiteral("its payload has a length no writer makes"));
    const std::int64_t chunkCount = ChunkCount(*plainSize);
    FileError error;
    const auto prepare = [&](Task& task) {
        const std::int64_t start = task.firstChunk * kSealed;
        const std::int64_t size = std::min(sealedSize, (task.firstChunk + task.chunks) * kSealed) - start;
        task.bytes = job.buffers.Take(static_cast<std::size_t>(size));
        return read(offset + start, task.bytes, error) || job.Fail(error);
    };
    const auto transform = [&](Task& task) { Open(task, keys, sealedSize, chunkCount); };
    const auto take = [&](Task& task) {
        if (!task.opened)
            return job.Fail(damaged, path,
                            QStringLiteral("a part of it was changed, moved, cut off or added to"));
        return sink(task.bytes);
    };
    return RunTasks(job, chunkCount, prepare, transform, take);
}

}  // namespace coffrix
