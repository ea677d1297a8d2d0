#include "jobs/internal/KeyDerivation.h"

#include "cipher/Secret.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace coffrix {
namespace {

std::atomic<int> underWay{0};

// What the job and its derivation share; see the header for who owns it.
struct KeyWork {
    explicit KeyWork(std::span<const std::uint8_t> given, const StrongHeader& fields)
        : password(given.size()), header(fields)
    {
        password.Resize(given.size());
        std::copy(given.begin(), given.end(), password.Data());
    }

    SecretBytes password;  // wiped as soon as Argon2id is done with it
    const StrongHeader header;
    Secret<StrongKeys> keys;
    std::mutex mutex;
    std::condition_variable_any ended;
    // Set under mutex, `derived` before `done`. `done` is atomic as well,
    // so that the job's read of `derived` is ordered by the flag itself and
    // not by the lock alone.
    std::atomic<bool> done = false;
    Derivation derived{DeriveFailure::Failed};
};

bool CannotStart(Job& job, int error)
{
    return job.Fail(JobStatus::OutOfResources, job.outcome.chosen,
                    QStringLiteral("could not start a thread: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
}

// Why a derivation did not give keys, as the job's failure.
bool Failed(Job& job, const Derivation& derived, const StrongCost& cost)
{
    switch (derived.failure) {
    case DeriveFailure::None:
        break;
    case DeriveFailure::OutOfMemory:
        return job.Fail(JobStatus::OutOfResources, job.outcome.chosen,
                        QStringLiteral("there is not enough memory to derive the key from the password"));
    case DeriveFailure::LimitsRefused:
        return job.Fail(JobStatus::InternalError, job.outcome.chosen,
                        QStringLiteral("Argon2id refused to derive a key at %1 passes over %2 KiB")
                            .arg(cost.opslimit)
                            .arg(cost.memlimit / 1024));
    case DeriveFailure::Failed:
        return job.Fail(JobStatus::InternalError, job.outcome.chosen,
                        QStringLiteral("the key could not be derived from the password (%1)")
                            .arg(derived.err != 0 ? QString::fromLocal8Bit(std::strerror(derived.err))
                                                  : QStringLiteral("no reason given")));
    }
    return job.Fail(JobStatus::InternalError, job.outcome.chosen, QStringLiteral("a key derivation gave no keys"));
}

void Run(const std::shared_ptr<KeyWork>& shared)
{
    Derivation derived{DeriveFailure::Failed};
    try {
        derived = DeriveStrongKeys(shared->password.Bytes(), shared->header, *shared->keys);
    } catch (const std::bad_alloc&) {
        // Guarded memory that cannot be had: a derivation without room.
        derived = {DeriveFailure::OutOfMemory, ENOMEM};
    } catch (...) {
        // The cryptography library that could not start: Failed, no errno.
    }
    shared->password.Wipe();
    // What they left in the frames below is key material, and this stack
    // outlives the thread: the C library keeps it for the next one.
    ClearStack();
    {
        std::lock_guard lock(shared->mutex);
        shared->derived = derived;
        shared->done.store(true, std::memory_order_release);
    }
    shared->ended.notify_all();
}

}  // namespace

bool DeriveKeysAside(Job& job, const StrongHeader& header, Secret<StrongKeys>& keys)
{
    auto shared = std::make_shared<KeyWork>(job.StrongPassword(), header);
    job.SpendPassword();
    if (job.Halted())
        return false;
    if (!job.ThreadMayStart())
        return CannotStart(job, EAGAIN);
    ++underWay;
    try {
        // The thread lets go of the shared part before it counts itself
        // out: once none is under way, every abandoned result is wiped.
        std::thread([shared]() mutable {
            Run(shared);
            shared.reset();
            --underWay;
        }).detach();
    } catch (const std::system_error& e) {
        --underWay;
        return CannotStart(job, e.code().value());
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->ended.wait(lock, job.HaltToken(), [&] { return shared->done.load(std::memory_order_acquire); }))
        return false;
    if (!shared->derived)
        return Failed(job, shared->derived, header.cost);
    // A copy would pass through registers and the stack; the guarded
    // memory changes hands instead.
    keys = std::move(shared->keys);
    return true;
}

int DerivationsUnderWay()
{
    return underWay.load();
}

}  // namespace coffrix
