/*
 * Runs four benchmarks on the file jobs and their parts, each returning 0, or 1 through Failed
 * with the reason on standard error. StageTimes and CancelLatency drive EncryptFile or DecryptFile
 * with a progress callback: the first stamps each change of stage on a steady clock, and the
 * second asks a std::stop_source to stop at a chosen stage and percentage, then measures how long
 * the job takes to return. Codec times compressing, decoding and, optionally, sealing on the
 * calling thread's CPU clock, and GuessRate times the classic header check in a loop against
 * Argon2id key derivation. Keys gives each job its own copy of the caller's password, its own
 * Random and, when asked, fresh seeds.
 */
#include "bench/JobBenchmarks.h"

#include "cipher/KeyTable.h"
#include "cipher/SealedHeader.h"
#include "cipher/StrongCipher.h"
#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/JobSeeds.h"
#include "jobs/ZstdFrames.h"
#include "ui/JobText.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace coffrix::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Turns a steady-clock span into fractional seconds for the printf columns, e.g. a span of 1500 ms
// gives 1.5.
double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Prints the reason with the tool's prefix on standard error and returns exit status 1, so a
// caller can fail in one step with return Failed(...).
int Failed(const QString& problem)
{
    std::fprintf(stderr, "coffrix-bench: %s\n", qPrintable(problem));
    return 1;
}

// A password for one job (the caller's bytes are kept for the next), and
// fresh seeds for a classic encryption.
struct Keys {
    // password is built in the member initializer from random; this works because random is
    // declared before password and so is constructed first, and reordering the fields would hand
    // Made an unconstructed Random. Seeds are made only when asked and when the format's traits
    // say it takes seeds; otherwise they stay default-constructed.
    Keys(FileFormat format, const SecretBytes& bytes, bool withSeeds) : password(Made(format, bytes, random))
    {
        if (withSeeds && TraitsOf(format).takesSeeds)
            MakeJobSeeds(seeds, random, SystemClock(), SystemSeedSources());
    }
    // Copies the caller's bytes into a new SecretBytes of the same length and moves that copy into
    // JobPassword::For, so the caller's bytes stay intact for the next round's job.
    static JobPassword Made(FileFormat format, const SecretBytes& bytes, Random& random)
    {
        SecretBytes copy(bytes.Size());
        copy.Resize(bytes.Size());
        std::copy(bytes.Bytes().begin(), bytes.Bytes().end(), copy.Data());
        return JobPassword::For(format, std::move(copy), random);
    }
    Random random;
    JobPassword password;
    JobSeeds seeds;
};

// Removes the destination first, because QFile::copy does not overwrite an existing file; the
// result is whether the copy itself succeeded.
bool Copy(const QByteArray& from, const QByteArray& to)
{
    QFile::remove(QFile::decodeName(to));
    return QFile::copy(QFile::decodeName(from), QFile::decodeName(to));
}

// What one round of CancelLatency came to, in a few words; `never` says
// why no stop was asked, when none was.
QString RoundOutcome(const JobOutcome& outcome, bool asked, const QString& never)
{
    // When no stop was asked, the round still reports how the job ended, after the reason given in
    // never.
    if (!asked) {
        return QStringLiteral("no stop asked: %1; ").arg(never)
            + (outcome.Succeeded() ? QStringLiteral("the job succeeded") : OutcomeMessage(outcome));
    }
    // Cancelled is tested before Succeeded, since a cancelled job is the result a round hopes for.
    if (outcome.status == JobStatus::Cancelled)
        return QStringLiteral("cancelled");
    // A success here means the job finished its work without acting on a stop that had already
    // been asked.
    if (outcome.Succeeded())
        return QStringLiteral("finished before it saw the stop");
    return QStringLiteral("failed: ") + OutcomeMessage(outcome);
}

}  // namespace

// Seeds are made only for encryption, because withSeeds follows encrypt; each stage's time runs
// from its first report to the next stage's first report, and the last stage runs to the job's
// end.
int StageTimes(JobMode mode, const QByteArray& file, FileFormat format, const SecretBytes& password,
               const JobOptions& options)
{
    const bool encrypt = mode == JobMode::Encrypt;
    Keys made(format, password, encrypt);
    std::vector<std::pair<JobStage, Clock::time_point>> marks;
    // Repeated reports of the same stage are dropped, so each stage keeps only the time of its
    // first report; a stage that returns after another one gets a second mark and a second line.
    const ProgressFn progress = [&](JobStage stage, int) {
        if (marks.empty() || marks.back().first != stage)
            marks.emplace_back(stage, Clock::now());
    };
    // Only the job is timed: nothing of the program's start and end.
    const Clock::time_point start = Clock::now();
    const JobOutcome outcome = encrypt ? EncryptFile(file, made.password, made.seeds, made.random, progress, options)
                                       : DecryptFile(file, made.password, made.random, progress, options);
    const Clock::time_point end = Clock::now();
    // A failed job prints nothing on standard output, only its message through Failed.
    if (!outcome.Succeeded())
        return Failed(OutcomeMessage(outcome));
    // Example: marks of Compressing at 0.0 s and Encrypting at 0.8 s, with the job ending at 1.5
    // s, print 0.800 s and 0.700 s.
    for (std::size_t i = 0; i < marks.size(); ++i)
        std::printf("%-17s %8.3f s\n", qPrintable(StageCaption(marks[i].first)),
                    Seconds((i + 1 < marks.size() ? marks[i + 1].second : end) - marks[i].second));
    // The job line also counts any time before the first progress report, so it can exceed the sum
    // of the stage lines.
    std::printf("%-17s %8.3f s\n", "job", Seconds(end - start));
    return 0;
}

// Runs up to two rounds per stage, each on freshly prepared files, collects one row per round,
// prints the table, then removes both work files; returns 1 when any round ended in a failure
// other than cancellation, and 0 otherwise.
int CancelLatency(const QByteArray& file, FileFormat format, const SecretBytes& password, const JobOptions& base)
{
    // work is the copy that encryption rounds encrypt; vlt is the name the code expects that
    // encryption to produce, and it is what the decryption rounds read.
    const QByteArray work = file + ".latency";
    const QByteArray vlt = work + ".vlt";
    struct Round {
        JobStage stage;
        int atPercent;
        double milliseconds;  // from the request to the job's end; -1 when none was made
        QString outcome;
    };
    std::vector<Round> rounds;
    bool anyFailed = false;
    // The first three stages are encryption stages and the last two decryption stages; the insert
    // at index 3 below depends on this order.
    std::vector<JobStage> stages = {JobStage::Compressing, JobStage::Encrypting, JobStage::Checking,
                                    JobStage::Decrypting, JobStage::Decompressing};
    // A format whose key is derived from the password begins with it.
    if (TraitsOf(format).firstEncryptStage == JobStage::PreparingKey) {
        // This insert runs before the prepend, so index 3 still falls between Checking and
        // Decrypting; the full order becomes PreparingKey, Compressing, Encrypting, Checking,
        // CheckingPassword, Decrypting, Decompressing.
        stages.insert(stages.begin() + 3, JobStage::CheckingPassword);
        stages.insert(stages.begin(), JobStage::PreparingKey);
    }
    for (const JobStage stage : stages) {
        // The key's stages tell no percentage: their stop comes 100 ms in,
        // while Argon2id runs.
        const bool key = stage == JobStage::PreparingKey || stage == JobStage::CheckingPassword;
        // The 0 round stops at the stage's first report, and the 50 round at its first report of
        // 50% or more.
        for (const int atPercent : {0, 50}) {
            // Key stages get only the 0 round, because their stop is timed rather than tied to a
            // percentage.
            if (key && atPercent > 0)
                continue;
            // CheckingPassword is not in this list, so its round runs as a decryption, like
            // Decrypting and Decompressing.
            const bool encrypt = stage == JobStage::PreparingKey || stage == JobStage::Compressing
                || stage == JobStage::Encrypting || stage == JobStage::Checking;
            // Each round starts from the same files: a fresh copy to
            // encrypt and no .vlt in its way, or a .vlt to decrypt (made
            // once, kept while rounds stop before they remove it) and no
            // restored file in its way.
            if (encrypt) {
                QFile::remove(QFile::decodeName(vlt));
                if (!Copy(file, work))
                    return Failed(QStringLiteral("cannot copy %1").arg(ShownPath(file)));
            } else {
                // The .vlt is made only when missing; an encryption round deletes it, so the first
                // decryption round after an encryption round builds it again.
                if (!QFileInfo::exists(QFile::decodeName(vlt))) {
                    if (!Copy(file, work))
                        return Failed(QStringLiteral("cannot copy %1").arg(ShownPath(file)));
                    // This preparing job gets an empty progress callback and base's options, so
                    // nothing in this round asks it to stop.
                    Keys made(format, password, true);
                    const JobOutcome encrypted = EncryptFile(work, made.password, made.seeds, made.random, {}, base);
                    if (!encrypted.Succeeded())
                        return Failed(OutcomeMessage(encrypted));
                }
                QFile::remove(QFile::decodeName(work));
            }
            // Every round gets its own Keys, so each job uses a fresh password copy and fresh
            // seeds.
            Keys made(format, password, true);
            std::stop_source stop;
            // Holds the clock's tick count at the moment of the request, where 0 means none yet;
            // it is atomic because in key rounds the helper thread writes it.
            std::atomic<std::int64_t> askedAt{0};
            // The time is stamped before request_stop, so the measured latency includes the
            // request itself.
            const auto ask = [&] {
                askedAt = Clock::now().time_since_epoch().count();
                stop.request_stop();
            };
            // A key's stop is asked on a thread of its own, if the stage
            // still runs 100 ms after it began.
            std::atomic<JobStage> current{JobStage::Compressing};
            // Destroyed by the reset after the job, and so joined before any of the locals its
            // lambda captures by reference go away.
            std::jthread later;
            // Asks at most one stop per round: it returns early once askedAt is set or a helper
            // thread already exists.
            const ProgressFn progress = [&](JobStage now, int percent) {
                current = now;
                if (now != stage || percent < atPercent || askedAt != 0 || later.joinable())
                    return;
                // For ordinary stages the stop is asked right away, on the thread that made the
                // qualifying report.
                if (!key)
                    return ask();
                // The helper checks every millisecond and asks for the stop once 100 ms have
                // passed since the stage's first report; it gives up if the job moves to another
                // stage or the helper is told to end. Example: if PreparingKey lasts 60 ms,
                // current changes first, no stop is asked, and the row shows a dash.
                later = std::jthread([&, began = Clock::now()](std::stop_token over) {
                    while (!over.stop_requested() && current == stage) {
                        if (Clock::now() - began >= std::chrono::milliseconds(100))
                            return ask();
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            };
            JobOptions options = base;
            // Only the stop token is replaced; every other option comes from the caller.
            options.stop = stop.get_token();
            const JobOutcome outcome = encrypt
                ? EncryptFile(work, made.password, made.seeds, made.random, progress, options)
                : DecryptFile(vlt, made.password, made.random, progress, options);
            // The end is stamped before the helper is joined, so waiting for the join is not
            // counted.
            const std::int64_t ended = Clock::now().time_since_epoch().count();
            later = {};  // asks it to end, and joins it
            const bool asked = askedAt != 0;
            // Rounds that succeeded or were cancelled are both fine; any other status marks the
            // whole run as failed.
            anyFailed = anyFailed || (!outcome.Succeeded() && outcome.status != JobStatus::Cancelled);
            const QString never = key ? QStringLiteral("the stage took less than 100 ms")
                                      : QStringLiteral("the stage never reached %1%").arg(atPercent);
            // The difference in tick counts is divided by 1e6 to give milliseconds, and -1 marks a
            // round where no stop was asked.
            rounds.push_back({stage, atPercent, asked ? static_cast<double>(ended - askedAt) / 1e6 : -1,
                              RoundOutcome(outcome, asked, never)});
        }
    }
    // Runs only when every round got this far, because early returns above leave the work files in
    // place.
    QFile::remove(QFile::decodeName(work));
    QFile::remove(QFile::decodeName(vlt));
    std::printf("%-17s %5s %12s  %s\n", "stage", "at %", "latency ms", "outcome");
    for (const Round& r : rounds) {
        // Rounds with no request show a dash in the latency column instead of a number.
        if (r.milliseconds < 0)
            std::printf("%-17s %5d %12s  %s\n", qPrintable(StageCaption(r.stage)), r.atPercent, "-",
                        qPrintable(r.outcome));
        else
            std::printf("%-17s %5d %12.1f  %s\n", qPrintable(StageCaption(r.stage)), r.atPercent, r.milliseconds,
                        qPrintable(r.outcome));
    }
    return anyFailed ? 1 : 0;
}

// Only the compressing and the decoding are timed, each on bytes just read
// into a reused buffer, as a job's worker gets them. Their CPU time,
// divided by the worker count, is a floor no job can go below.
int Codec(const QByteArray& file, CompressedForm form, int level, bool sealed)
{
    // Compresses the file into members held in memory, decodes each one back, and for a sealed run
    // seals and opens them chunk by chunk; only these operations are timed, never the reads.
    QFile in(QFile::decodeName(file));
    if (!in.open(QIODevice::ReadOnly))
        return Failed(QStringLiteral("cannot read %1").arg(ShownPath(file)));
    // Uses this thread's CPU time, so waits and other threads are not counted.
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const bool frames = form == CompressedForm::ZstdFrames;

    std::vector<Bytes> members;
    // Frames read kFramePieceSize bytes at a time and members read kPieceSize; piece and member
    // are reused on every pass.
    Bytes piece(frames ? kFramePieceSize : kPieceSize), member;
    std::size_t total = 0, compressed = 0;
    double compressing = 0;
    for (;;) {
        const qint64 got = in.read(reinterpret_cast<char*>(piece.data()), static_cast<qint64>(piece.size()));
        if (got < 0)
            return Failed(QStringLiteral("cannot read %1").arg(ShownPath(file)));
        // An empty read ends the loop once a member exists. For an empty file, the first read
        // returns 0, one member with no content is compressed and kept, and the check below then
        // ends the loop.
        if (got == 0 && !members.empty())
            break;
        const std::span<const std::uint8_t> content(piece.data(), static_cast<std::size_t>(got));
        const double start = cpuSeconds();
        if (frames)
            CompressFrame(content, member, level);
        else
            CompressMember(content, member);
        compressing += cpuSeconds() - start;
        // The member is copied into the list, so the next piece can overwrite the reused buffer.
        members.push_back(member);
        total += static_cast<std::size_t>(got);
        compressed += member.size();
        if (got == 0)
            break;
    }

    MemberBuffer out = NewMemberBuffer();
    std::size_t decoded = 0;
    double decoding = 0;
    for (const auto& kept : members) {
        // Each member is copied back into the reused buffer outside the timed span, so decoding
        // works on freshly placed bytes, as a worker's would.
        member = kept;
        const double start = cpuSeconds();
        std::optional<std::size_t> n;
        if (!frames) {
            // Decoding is capped at kMaxMemberContent bytes, and nullopt counts as a piece that
            // did not decode.
            n = DecodeMember(member, out.get(), kMaxMemberContent);
        } else {
            // For frames, n is set to the content size the look reports, and only when the look
            // finds a frame and DecodeFrame reports no problem.
            const FrameLook look = LookAtFrame(member, true);
            if (look.status == FrameLook::Status::Frame
                && DecodeFrame(member, out.get(), look.contentSize) == FramesProblem::None)
                n = look.contentSize;
        }
        decoding += cpuSeconds() - start;
        if (!n)
            return Failed(QStringLiteral("a piece did not decode"));
        decoded += *n;
    }
    // The run fails if the total decoded length differs from the bytes read, even when every piece
    // decoded.
    if (decoded != total)
        return Failed(QStringLiteral("the pieces did not decode to the file's length"));

    // The compressed form in chunks, each sealed where it lies and opened
    // again, as the jobs' workers do with theirs.
    double sealing = 0, opening = 0;
    if (sealed) {
        Secret<StrongKeys> keys;
        keys->payload.fill(0x5a);  // any key seals at the same speed
        Bytes chunk(kSealedChunkSize);
        // The chunk index keeps counting across members, so every chunk is sealed and opened under
        // its own index: 0, 1, 2 and so on.
        std::uint64_t index = 0;
        for (const auto& kept : members) {
            // Each member is cut into kChunkSize pieces with a shorter last one; for example, a
            // member 2.5 chunks long gives two full chunks and one half chunk.
            for (std::size_t at = 0; at < kept.size(); at += kChunkSize, ++index) {
                const std::size_t length = std::min(kChunkSize, kept.size() - at);
                std::copy_n(kept.begin() + static_cast<std::ptrdiff_t>(at), length, chunk.begin());
                // The span covers the content plus kTagSize bytes of the buffer, and sealing and
                // opening both work on this same span in place.
                const std::span<std::uint8_t> bytes(chunk.data(), length + kTagSize);
                double start = cpuSeconds();
                SealChunk(*keys, index, false, bytes);
                sealing += cpuSeconds() - start;
                start = cpuSeconds();
                // The chunk is opened right after it is sealed, checking the round trip; any
                // failure stops the run.
                const bool opened = OpenChunk(*keys, index, false, bytes);
                opening += cpuSeconds() - start;
                if (!opened)
                    return Failed(QStringLiteral("a chunk did not open"));
            }
        }
    }

    // Every rate divides the source size in decimal megabytes by the CPU seconds, sealing and
    // opening included, even though they work on the compressed bytes; for example, 100 MB in 0.5
    // s shows 200.
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("%-9s %10s %10s\n", "", "CPU s", "MB/s");
    std::printf("%-9s %10.3f %10.0f\n", "compress", compressing, mb / compressing);
    std::printf("%-9s %10.3f %10.0f\n", "decode", decoding, mb / decoding);
    if (sealed) {
        std::printf("%-9s %10.3f %10.0f\n", "seal", sealing, mb / sealing);
        std::printf("%-9s %10.3f %10.0f\n", "open", opening, mb / opening);
    }
    std::printf("%zu bytes in %zu %s, %zu compressed\n", total, members.size(), frames ? "frames" : "members",
                compressed);
    return 0;
}

// The classic check: keys from the password, then the header opened. The
// strong one: Argon2id at the writer's cost, then the MAC.
int GuessRate()
{
    // A fixed password and fixed seeds give the one sealed header that every guess is checked
    // against.
    Random random;
    Secret<PasswordKeys> keys;
    BuildKeyTable(*keys, random, std::string_view("the right password"));
    const std::optional<ByteText> header = SealHeader(*keys, JobSeeds{123456789012345.0, 987654321012345.0});
    if (!header)
        return Failed(QStringLiteral("the fixed seeds cannot be sealed"));
    // An attacker keeps nothing in guarded memory: the work text is plain.
    std::string guess = "guess 0000000000";
    // A plain scratch buffer that BuildKeyTableWith reuses for every guess.
    std::array<std::uint8_t, 1001> work{};
    PasswordKeys triedKeys;
    std::int64_t tried = 0;
    int opened = 0;
    const Clock::time_point start = Clock::now();
    // Guesses run in batches of 1000, with the clock read only between batches, for at least 2
    // seconds.
    while (Seconds(Clock::now() - start) < 2.0) {
        for (int i = 0; i < 1000; ++i, ++tried) {
            // Counts the ten digits after "guess " like an odometer, before each guess is used, so
            // the first guess is ...0001 and ...0199 becomes ...0200; k stops at index 6, the
            // first digit, so all nines wrap to all zeros.
            for (std::size_t k = guess.size() - 1; k >= 6 && ++guess[k] > '9'; --k)
                guess[k] = '0';
            // CheckHeader is given a fresh seeds value for every guess.
            JobSeeds seeds;
            BuildKeyTableWith(triedKeys, random,
                              {reinterpret_cast<const std::uint8_t*>(guess.data()), guess.size()}, work);
            // None of the guesses is the right password, so opened counts wrong guesses that still
            // pass the header check.
            opened += CheckHeader(triedKeys, *header, seeds) ? 1 : 0;
        }
    }
    // The rate covers the whole loop, including the counter updates and the clock reads.
    const double classicRate = static_cast<double>(tried) / Seconds(Clock::now() - start);

    std::vector<double> derivations;
    const std::string password = "the right password";
    // Runs three timed derivations at the default cost and uses the middle one once sorted, so one
    // unusually fast or slow run does not set the figure.
    for (int round = 0; round < 3; ++round) {
        Secret<StrongKeys> strong;
        const StrongHeader fields = NewStrongHeader(kStrongDefaultCost);
        const Clock::time_point begin = Clock::now();
        if (!DeriveStrongKeys({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, fields,
                              *strong))
            return Failed(QStringLiteral("Argon2id could not run"));
        // Sealing the header is inside the timed span, together with the derivation.
        SealStrongHeader(fields, *strong);
        derivations.push_back(Seconds(Clock::now() - begin));
    }
    std::sort(derivations.begin(), derivations.end());
    const double strongSeconds = derivations[1];
    std::printf("%-8s %16s %14s\n", "format", "guesses/s/core", "s per guess");
    std::printf("%-8s %16.0f %14.2e\n", "classic", classicRate, 1 / classicRate);
    std::printf("%-8s %16.2f %14.3f\n", "strong", 1 / strongSeconds, strongSeconds);
    // Example: 0.5 s per strong guess against 200000 classic guesses per second prints 100000
    // times.
    std::printf("strong / classic cost of a guess: %.0f times (%d of %lld wrong guesses opened a classic header)\n",
                strongSeconds * classicRate, opened, static_cast<long long>(tried));
    return 0;
}

}  // namespace coffrix::bench
