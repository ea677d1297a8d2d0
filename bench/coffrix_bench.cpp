// coffrix-bench: the cipher and the file jobs without windows, for format
// checks and benchmarks. Not part of the program users run.
//
//   coffrix-bench vectors --password-file PF --seed1 N --seed2 N
//   coffrix-bench encrypt FILE --password-file PF [--format strong|classic]
//                 [--seed1 N --seed2 N] [--cost OPS:MIB] [--replace]
//   coffrix-bench decrypt FILE --password-file PF [--replace]
//   coffrix-bench cancel-latency FILE --password-file PF [--format F]
//   coffrix-bench stage-times encrypt|decrypt FILE --password-file PF [--format F] [--threads N]
//   coffrix-bench codec FILE
//   coffrix-bench guess-rate
//
// encrypt and decrypt go through the same driver as `coffrix --encrypt`
// and `--decrypt`, with the same effects on files; new files are strong
// unless --format classic says otherwise, and --seed1/--seed2 are for
// classic files only. Exit status: 0 success, 2 wrong password, 1 any
// other failure.
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"
#include "jobs/FileJobs.h"
#include "jobs/GzipMembers.h"
#include "jobs/JobSeeds.h"
#include "ui/CommandLine.h"
#include "ui/JobText.h"
#include "ui/PasswordRule.h"
#include "ui/ProcessSetup.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

using namespace coffrix;

namespace {

// Used as the prefix of every usage message and passed as the program name to ReadPassword and to
// the headless job.
const QString kProgram = QStringLiteral("coffrix-bench");

// Prints the problem with the tool's name and a pointer to --help, then returns kExitFailure; it
// also reports runtime failures, not only bad arguments.
int Usage(const QString& problem)
{
    std::fprintf(stderr, "%s: %s (see coffrix-bench --help)\n", qPrintable(kProgram), qPrintable(problem));
    return kExitFailure;
}

// Accepts only a whole string in fixed decimal notation whose value is finite: "12.5" and "-3"
// pass, while "1e3", "+5", " 12", "12x" and an empty string give nullopt.
std::optional<double> ParseNumber(const QString& text)
{
    const std::string s = text.toStdString();
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives the lowercase hex of the SHA-256 of the bytes, so vectors prints a fingerprint of fixed
// length for tables of any size.
std::string Sha256Hex(const void* data, std::size_t size)
{
    return QCryptographicHash::hash(
               QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// A password for a job (its bytes are kept for the next one), and fresh
// seeds for a classic encryption.
struct Keys {
    // Seeds are made only for Classic, and only when asked. random is declared before password, so
    // it exists by the time Made uses it.
    Keys(FileFormat format, const SecretBytes& bytes, bool withSeeds) : password(Made(format, bytes, random))
    {
        if (withSeeds && format == FileFormat::Classic)
            MakeJobSeeds(seeds, random, SystemClock(), SystemSeedSources());
    }
    // Copies the caller's bytes into a new SecretBytes of the same length and moves the copy into
    // JobPassword::For, keeping the caller's bytes for the next job.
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

// Builds the classic key table from the password, then the mask tables and the header from the
// given seeds, and prints the password sum, SHA-256 fingerprints of both tables, and the header in
// hex.
int RunVectors(const SecretBytes& password, double seed1, double seed2)
{
    Random random;
    Secret<PasswordKeys> held;
    PasswordKeys& keys = *held;
    BuildKeyTable(keys, random, password.Bytes());
    const JobSeeds seeds{seed1, seed2};
    Secret<MaskTables> tables;
    BuildMaskTable(keys, seeds, *tables, random);
    const std::optional<ByteText> header = SealHeader(keys, seeds);
    // SealHeader gives nullopt for such seeds, and the run ends with the failure status.
    if (!header)
        return Usage(QStringLiteral("seeds whose texts (or their sum's) have fewer than 15 characters "
                                    "cannot be sealed"));
    std::vector<std::uint8_t> masks;
    // Masks are gathered column by column, from column 1 up to kMaskColumns inclusive, with each
    // column's rows 0 to kMaskRows-1; the fingerprint depends on this order, and column 0 is left
    // out.
    for (int c = 1; c <= kMaskColumns; ++c)
        for (int r = 0; r < kMaskRows; ++r)
            masks.push_back(static_cast<std::uint8_t>(tables->MaskTable[c][r]));

    std::printf("PasswordSum %d\n", keys.PasswordSum);
    std::printf("KeyTable %s\n", Sha256Hex(keys.KeyTable.data(), keys.KeyTable.size()).c_str());
    std::printf("MaskTable %s\n", Sha256Hex(masks.data(), masks.size()).c_str());
    // Only the first kHeaderSize bytes of the header are printed.
    std::printf("Header %s\n", QByteArray(header->data(), kHeaderSize).toHex().toStdString().c_str());
    return kExitDone;
}

// How long a job takes to end after a stop request, asked for at the start
// and at the middle of each stage, on a copy of FILE.
int RunCancelLatency(const QByteArray& file, FileFormat format, const SecretBytes& password,
                     const JobOptions& base)
{
    const QByteArray work = file + ".latency";
    const QByteArray vlt = work + ".vlt";
    // Removes the destination first, because QFile::copy does not overwrite an existing file.
    auto copy = [](const QByteArray& from, const QByteArray& to) {
        QFile::remove(QFile::decodeName(to));
        return QFile::copy(QFile::decodeName(from), QFile::decodeName(to));
    };
    struct Result {
        JobStage stage;
        int atPercent;
        double milliseconds;
        JobStatus status;
    };
    std::vector<Result> results;
    // The first three stages are encryption stages and the last two decryption stages.
    const JobStage stages[] = {JobStage::Compressing, JobStage::Encrypting, JobStage::Checking,
                               JobStage::Decrypting, JobStage::Decompressing};
    for (const JobStage stage : stages) {
        for (const int atPercent : {0, 50}) {
            const bool encrypt = stage == JobStage::Compressing || stage == JobStage::Encrypting
                || stage == JobStage::Checking;
            // Every encryption round copies the source again, and a failed copy ends the run.
            if (encrypt && !copy(file, work))
                return Usage(QStringLiteral("cannot copy %1").arg(ShownPath(file)));
            if (!encrypt) {
                // A .vlt to decrypt: made once, kept for every round.
                if (!QFileInfo::exists(QFile::decodeName(vlt))) {
                    if (!copy(file, work))
                        return Usage(QStringLiteral("cannot copy %1").arg(ShownPath(file)));
                    Keys made(format, password, true);
                    const JobOutcome encrypted =
                        EncryptFile(work, made.password, made.seeds, made.random, {}, base);
                    if (!encrypted.Succeeded())
                        return Usage(OutcomeMessage(encrypted));
                }
            }
            // Every round gets its own password copy and fresh seeds.
            Keys made(format, password, true);
            std::stop_source stop;
            std::atomic<std::int64_t> askedAt{0};
            // Asks for the stop on the job's reporting thread at the first report of the chosen
            // stage at or past atPercent; once askedAt is nonzero, no second request is made.
            const ProgressFn progress = [&](JobStage now, int percent) {
                if (now == stage && percent >= atPercent && askedAt == 0) {
                    askedAt = std::chrono::steady_clock::now().time_since_epoch().count();
                    stop.request_stop();
                }
            };
            JobOptions options = base;
            options.stop = stop.get_token();
            const JobOutcome outcome = encrypt
                ? EncryptFile(work, made.password, made.seeds, made.random, progress, options)
                : DecryptFile(vlt, made.password, made.random, progress, options);
            const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
            // The tick difference divided by 1e6 gives milliseconds, and -1 marks a round where no
            // stop was asked.
            const double ms = askedAt == 0 ? -1 : static_cast<double>(ended - askedAt) / 1e6;
            results.push_back({stage, atPercent, ms, outcome.status});
        }
    }
    QFile::remove(QFile::decodeName(work));
    QFile::remove(QFile::decodeName(vlt));
    std::printf("%-17s %5s %12s  %s\n", "stage", "at %", "latency ms", "outcome");
    // Only Cancelled gets its own text; every other status shares the second text.
    for (const Result& r : results)
        std::printf("%-17s %5d %12.1f  %s\n", qPrintable(StageCaption(r.stage)), r.atPercent, r.milliseconds,
                    r.status == JobStatus::Cancelled ? "cancelled" : "not cancelled (stage never reached)");
    return kExitDone;
}

// Each stage's time and the whole job's, taken inside the process from the
// job's own progress reports: nothing of the program's start and end, nor
// of its wait for signals, is counted.
int RunStageTimes(bool encrypt, const QByteArray& file, FileFormat format, const SecretBytes& password,
                  const JobOptions& options)
{
    // Seeds are made only when encrypting, because withSeeds follows encrypt.
    Keys made(format, password, encrypt);
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<JobStage, Clock::time_point>> marks;
    // Only the first report of each stage is stamped; a stage's time runs to the next stage's
    // first report, or to the end for the last stage.
    const ProgressFn progress = [&](JobStage stage, int) {
        if (marks.empty() || marks.back().first != stage)
            marks.emplace_back(stage, Clock::now());
    };
    const Clock::time_point start = Clock::now();
    const JobOutcome outcome = encrypt ? EncryptFile(file, made.password, made.seeds, made.random, progress, options)
                                       : DecryptFile(file, made.password, made.random, progress, options);
    const Clock::time_point end = Clock::now();
    // A failed job prints only its message, on standard error.
    if (!outcome.Succeeded())
        return Usage(OutcomeMessage(outcome));
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (std::size_t i = 0; i < marks.size(); ++i)
        std::printf("%-17s %8.3f s\n", qPrintable(StageCaption(marks[i].first)),
                    seconds((i + 1 < marks.size() ? marks[i + 1].second : end) - marks[i].second));
    std::printf("%-17s %8.3f s\n", "job", seconds(end - start));
    return kExitDone;
}

// The compressed form alone, on one thread: FILE's pieces compressed as the
// jobs compress them (libdeflate, or stored where the probe says so), then
// every member decoded. Only the compressing and the decoding are timed,
// each on bytes just read into a reused buffer, as a job's worker gets
// them. Their CPU time, divided by the worker count, is a floor no job can
// go below.
int RunCodec(const QByteArray& file)
{
    QFile in(QFile::decodeName(file));
    if (!in.open(QIODevice::ReadOnly))
        return Usage(QStringLiteral("cannot read %1").arg(ShownPath(file)));
    const auto cpuSeconds = [] {
        timespec t {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };

    std::vector<std::vector<std::uint8_t>> members;
    // piece and member are reused on every pass, and each member is copied into the list before
    // the next piece overwrites it.
    std::vector<std::uint8_t> piece(kPieceSize), member;
    std::size_t total = 0, compressed = 0;
    double compressing = 0;
    for (;;) {
        const qint64 got = in.read(reinterpret_cast<char*>(piece.data()), static_cast<qint64>(piece.size()));
        if (got < 0)
            return Usage(QStringLiteral("cannot read %1").arg(ShownPath(file)));
        // An empty read ends the loop once a member exists; an empty file still compresses one
        // member with no content.
        if (got == 0 && !members.empty())
            break;
        const double start = cpuSeconds();
        CompressMember({piece.data(), static_cast<std::size_t>(got)}, member);
        compressing += cpuSeconds() - start;
        members.push_back(member);
        total += static_cast<std::size_t>(got);
        compressed += member.size();
        if (got == 0)
            break;
    }

    // out is one buffer big enough for the largest content a member may decode to, and every
    // member is decoded into it.
    MemberBuffer out(new std::uint8_t[kMaxMemberContent]);
    std::size_t decoded = 0;
    double decoding = 0;
    for (const auto& kept : members) {
        // The copy back into the reused buffer happens outside the timed span.
        member = kept;
        const double start = cpuSeconds();
        const std::optional<std::size_t> n = DecodeMember(member, out.get(), kMaxMemberContent);
        decoding += cpuSeconds() - start;
        if (!n)
            return Usage(QStringLiteral("a member did not decode"));
        decoded += *n;
    }
    // The run fails if the total decoded length differs from the bytes read.
    if (decoded != total)
        return Usage(QStringLiteral("the members did not decode to the file's length"));

    // Rates are decimal megabytes of source per CPU second.
    const double mb = static_cast<double>(total) / 1e6;
    std::printf("%-9s %10s %10s\n", "", "CPU s", "MB/s");
    std::printf("%-9s %10.3f %10.0f\n", "compress", compressing, mb / compressing);
    std::printf("%-9s %10.3f %10.0f\n", "decode", decoding, mb / decoding);
    std::printf("%zu bytes in %zu members, %zu compressed\n", total, members.size(), compressed);
    return kExitDone;
}

// How many passwords an attacker with a file can try per second on one
// core against each format's password check: the classic header check
// (keys from the password, then the header opened), and the strong one
// (Argon2id at the writer's cost, then the MAC).
int RunGuessRate()
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

    Random random;
    Secret<PasswordKeys> keys;
    BuildKeyTable(*keys, random, std::string_view("the right password"));
    // A fixed password and fixed seeds give the one header that every guess is checked against.
    const std::optional<ByteText> header = SealHeader(*keys, JobSeeds{123456789012345.0, 987654321012345.0});
    if (!header)
        return Usage(QStringLiteral("the fixed seeds cannot be sealed"));
    // An attacker keeps nothing in guarded memory: the work text is plain.
    std::string guess = "guess 0000000000";
    std::array<std::uint8_t, 1001> work{};
    PasswordKeys tried_keys;
    std::int64_t tried = 0;
    int opened = 0;
    const Clock::time_point start = Clock::now();
    while (seconds(Clock::now() - start) < 2.0) {
        for (int i = 0; i < 1000; ++i, ++tried) {
            // Counts the ten digits after "guess " like an odometer, before each guess is used;
            // index 6 is the first digit, so all nines wrap to zeros.
            for (std::size_t k = guess.size() - 1; k >= 6 && ++guess[k] > '9'; --k)
                guess[k] = '0';
            JobSeeds seeds;
            BuildKeyTableWith(tried_keys, random,
                              {reinterpret_cast<const std::uint8_t*>(guess.data()), guess.size()}, work);
            // None of the guesses is the right password, so opened counts wrong guesses that pass
            // the check.
            opened += CheckHeader(tried_keys, *header, seeds) ? 1 : 0;
        }
    }
    const double classicRate = static_cast<double>(tried) / seconds(Clock::now() - start);

    std::vector<double> derivations;
    const std::string password = "the right password";
    // Of three timed derivations, the middle one once sorted is used, so one unusually fast or
    // slow run does not set the figure.
    for (int round = 0; round < 3; ++round) {
        Secret<StrongKeys> strong;
        const StrongHeader fields = NewStrongHeader(kStrongDefaultCost);
        const Clock::time_point begin = Clock::now();
        if (!DeriveStrongKeys({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, fields,
                              *strong))
            return Usage(QStringLiteral("Argon2id could not run"));
        SealStrongHeader(fields, *strong);
        derivations.push_back(seconds(Clock::now() - begin));
    }
    std::sort(derivations.begin(), derivations.end());
    const double strongSeconds = derivations[1];
    std::printf("%-8s %16s %14s\n", "format", "guesses/s/core", "s per guess");
    std::printf("%-8s %16.0f %14.2e\n", "classic", classicRate, 1 / classicRate);
    std::printf("%-8s %16.2f %14.3f\n", "strong", 1 / strongSeconds, strongSeconds);
    std::printf("strong / classic cost of a guess: %.0f times (%d of %lld wrong guesses opened a classic header)\n",
                strongSeconds * classicRate, opened, static_cast<long long>(tried));
    return kExitDone;
}

}  // namespace

// Parses the options once, checks those shared by all commands, then dispatches: guess-rate and
// codec need no password; vectors, stage-times and cancel-latency read it and call the Run
// functions; encrypt and decrypt go through LookAhead and RunHeadless.
int main(int argc, char** argv)
{
    // As in the program: standard descriptors, no dumps, no SIGXFSZ.
    SetUpProcess();
    // Read at start-up and handed to RunHeadless at the end.
    const float loadTimer = SystemClock();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The cipher and the file jobs without windows, for format checks and benchmarks.\n"
        "Exit status: 0 success, 2 wrong password, 1 any other failure."));
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("vectors, encrypt, decrypt, stage-times, cancel-latency, codec or guess-rate"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("the file of the job"), QStringLiteral("[FILE]"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), QStringLiteral("Password file."),
                                          QStringLiteral("PF"));
    const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"),
                                           QStringLiteral("Read the password from standard input."));
    const QCommandLineOption seed1(QStringLiteral("seed1"), QStringLiteral("Fixed Seed1."), QStringLiteral("N"));
    const QCommandLineOption seed2(QStringLiteral("seed2"), QStringLiteral("Fixed Seed2."), QStringLiteral("N"));
    const QCommandLineOption replace(QStringLiteral("replace"), QStringLiteral("Replace an existing output file."));
    const QCommandLineOption timing(QStringLiteral("timing"), QStringLiteral("Print each stage's time."));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Worker threads (default: one per core)."), QStringLiteral("N"));
    const QCommandLineOption pieceSize(QStringLiteral("piece-size"),
                                       QStringLiteral("Bytes of source per member when encrypting, as another "
                                                      "writer might cut them (default 1 MiB, at most 8 MiB)."),
                                       QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format to encrypt in: strong (the default) or classic."),
                                    QStringLiteral("FORMAT"));
    const QCommandLineOption cost(QStringLiteral("cost"),
                                  QStringLiteral("Argon2id's cost for new strong files: passes and MiB of memory "
                                                 "(default 3:256)."),
                                  QStringLiteral("OPS:MIB"));
    parser.addOptions({passwordFile, passwordStdin, seed1, seed2, replace, timing, threads, pieceSize, format, cost});
    const QCommandLineOption help = parser.addHelpOption();

    // Paths are turned back into bytes through args.Bytes before any job sees them.
    const RawArguments args(argc, argv);
    if (!parser.parse(args.Texts()))
        return Usage(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return kExitDone;
    }
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    std::optional<double> s1, s2;
    // A malformed seed ends the run before any command is looked at.
    if (parser.isSet(seed1) && !(s1 = ParseNumber(parser.value(seed1))))
        return Usage(QStringLiteral("--seed1 takes a decimal number"));
    if (parser.isSet(seed2) && !(s2 = ParseNumber(parser.value(seed2))))
        return Usage(QStringLiteral("--seed2 takes a decimal number"));
    int threadCount = 0;
    if (parser.isSet(threads)) {
        const std::optional<double> n = ParseNumber(parser.value(threads));
        // A fraction within range passes and is truncated, so --threads 4.7 gives 4; if the option
        // is not given, 0 is passed on.
        if (!n || *n < 1 || *n > 256)
            return Usage(QStringLiteral("--threads takes a number from 1 to 256"));
        threadCount = static_cast<int>(*n);
    }
    std::size_t pieceBytes = kPieceSize;
    if (parser.isSet(pieceSize)) {
        const std::optional<double> n = ParseNumber(parser.value(pieceSize));
        // Bounded by kMaxMemberContent, the largest content one member may decode to.
        if (!n || *n < 1 || *n > static_cast<double>(kMaxMemberContent))
            return Usage(QStringLiteral("--piece-size takes a number of bytes from 1 to 8388608"));
        pieceBytes = static_cast<std::size_t>(*n);
    }
    FileFormat chosenFormat = FileFormat::Strong;
    if (parser.isSet(format)) {
        const std::optional<FileFormat> f = ParseFormat(parser.value(format));
        if (!f)
            return Usage(QStringLiteral("--format takes strong or classic"));
        chosenFormat = *f;
    }
    // Seeds belong to classic files only, and the default format is strong, so any command given a
    // seed also needs --format classic.
    if ((s1 || s2) && chosenFormat != FileFormat::Classic)
        return Usage(QStringLiteral("--seed1 and --seed2 are for --format classic"));
    JobOptions options;
    options.threads = threadCount;
    options.pieceSize = pieceBytes;
    options.replace = parser.isSet(replace);
    options.format = chosenFormat;
    if (parser.isSet(cost)) {
        const QStringList parts = parser.value(cost).split(QLatin1Char(':'));
        // Anything other than exactly one colon gives nullopt for both parts.
        const std::optional<double> ops = parts.size() == 2 ? ParseNumber(parts[0]) : std::nullopt;
        const std::optional<double> mib = parts.size() == 2 ? ParseNumber(parts[1]) : std::nullopt;
        if (!ops || !mib)
            return Usage(QStringLiteral("--cost takes passes and MiB, as 3:256"));
        // Example: 3:256 gives 3 passes and 256 << 20, that is 268435456 bytes of memory.
        options.cost = {static_cast<std::uint32_t>(*ops), static_cast<std::uint64_t>(*mib) << 20};
        // The floor tests reject fractions such as 2.5:256, which the casts above would have
        // silently truncated.
        if (!CostAllowed(options.cost) || *ops != std::floor(*ops) || *mib != std::floor(*mib))
            return Usage(QStringLiteral("--cost takes 1 to 16 passes and 8 to 4096 MiB"));
    }
    if (command == QLatin1String("guess-rate"))
        return positional.size() == 1 ? RunGuessRate() : Usage(QStringLiteral("guess-rate takes no file"));
    if (command == QLatin1String("codec")) {
        if (positional.size() != 2)
            return Usage(QStringLiteral("codec takes one file"));
        return RunCodec(args.Bytes(positional[1]));
    }
    // Every command below needs a password; when both sources are given, the file is used.
    if (!parser.isSet(passwordFile) && !parser.isSet(passwordStdin))
        return Usage(QStringLiteral("--password-file or --password-stdin is required"));
    // The password as it was given (UTF-8), or in `rule`'s bytes.
    const auto given = [&](FileFormat rule) {
        return ReadPassword(parser.isSet(passwordFile) ? PasswordSource::File : PasswordSource::StandardInput,
                            args.Bytes(parser.value(passwordFile)), rule, false, kProgram);
    };
    // Converts the given text into the rule's bytes. A failed read or conversion gives nullopt,
    // and the problem text is not printed here.
    const auto password = [&](FileFormat rule) -> std::optional<SecretBytes> {
        std::optional<SecretBytes> text = given(rule);
        QString problem;
        return text ? PasswordFromUtf8(rule, text->Bytes(), problem) : std::nullopt;
    };
    // A file to decrypt is read in whatever format it is.
    const auto formatOf = [&](const QByteArray& file) {
        // Plans a decryption of the file only to read the format it is in.
        return JobPlan(JobMode::Decrypt, file).Look().format;
    };

    if (command == QLatin1String("vectors")) {
        if (positional.size() != 1 || !s1 || !s2)
            return Usage(QStringLiteral("vectors takes --seed1 and --seed2 and no file"));
        // vectors always reads the password under the classic rule.
        const std::optional<SecretBytes> p = password(FileFormat::Classic);
        return p ? RunVectors(*p, *s1, *s2) : kExitFailure;
    }
    if (command == QLatin1String("stage-times")) {
        const QString op = positional.value(1);
        if (positional.size() != 3 || (op != QLatin1String("encrypt") && op != QLatin1String("decrypt")))
            return Usage(QStringLiteral("stage-times takes encrypt or decrypt and one file"));
        const bool encrypt = op == QLatin1String("encrypt");
        const QByteArray file = args.Bytes(positional[2]);
        // Encryption uses the chosen format, while decryption uses the format found in the file.
        const FileFormat rule = encrypt ? chosenFormat : formatOf(file);
        const std::optional<SecretBytes> p = password(rule);
        return p ? RunStageTimes(encrypt, file, rule, *p, options) : kExitFailure;
    }
    if (command == QLatin1String("cancel-latency")) {
        if (positional.size() != 2)
            return Usage(QStringLiteral("cancel-latency takes one file"));
        // The chosen format applies to both the encryption and the decryption rounds.
        const std::optional<SecretBytes> p = password(chosenFormat);
        return p ? RunCancelLatency(args.Bytes(positional[1]), chosenFormat, *p, options) : kExitFailure;
    }
    if (command != QLatin1String("encrypt") && command != QLatin1String("decrypt"))
        return Usage(
            QStringLiteral("give a command: vectors, encrypt, decrypt, stage-times, cancel-latency or codec"));
    if (positional.size() != 2)
        return Usage(QStringLiteral("%1 takes one file").arg(command));
    HeadlessJob job;
    job.mode = command == QLatin1String("encrypt") ? JobMode::Encrypt : JobMode::Decrypt;
    const bool encrypt = job.mode == JobMode::Encrypt;
    // Seeds must come as a pair and only with encrypt: a single seed, or any seed on decrypt, is
    // refused.
    if (s1.has_value() != s2.has_value() || (!encrypt && s1))
        return Usage(QStringLiteral("--seed1 and --seed2 go together, and only with encrypt"));
    if (!encrypt && parser.isSet(format))
        return Usage(QStringLiteral("--format is for encrypt: a .vlt is read in whatever format it is"));
    job.paths.push_back(args.Bytes(positional[1]));
    job.seed1 = s1;
    job.seed2 = s2;
    job.timing = parser.isSet(timing);
    job.options = options;
    job.force = true;  // the tests encrypt whatever they are given
    job.program = kProgram;
    std::vector<JobPlan> plans = LookAhead(job);
    // An empty plan list ends with the failure status, without a further message here.
    if (plans.empty())
        return kExitFailure;
    // The password is read once, under the rule RuleFor picks from the formats of all the planned
    // files, and is then moved into the headless run.
    std::optional<SecretBytes> p = given(RuleFor(FormatsOf(job, plans)));
    if (!p)
        return kExitFailure;
    return RunHeadless(job, plans, std::move(*p), 0, loadTimer);
}
