// coffrix-bench: the cipher and the file jobs without windows, for format
// checks, the tests and benchmarks. Not part of the program users run.
//
//   coffrix-bench vectors --password-file PF --seed1 N --seed2 N
//   coffrix-bench encrypt FILE|DIR... --password-file PF [--format strong|strong1|strong2|classic]
//                 [--seed1 N --seed2 N] [--cost OPS:MIB] [--level N] [--replace]
//   coffrix-bench decrypt FILE... --password-file PF [--replace] [--max-cost OPS:MIB]
//   coffrix-bench cancel-latency FILE --password-file PF [--format F]
//   coffrix-bench stage-times encrypt|decrypt FILE --password-file PF [--format F] [--threads N]
//   coffrix-bench codec FILE [--format F] [--level N]
//   coffrix-bench guess-rate
//
// vectors prints what the classic cipher makes of a password and seeds;
// encrypt and decrypt go through the same driver as `coffrix --encrypt`
// and `--decrypt` (ui/CommandLine.h), with the same effects on files; new
// files are strong unless --format classic says otherwise, and
// --seed1/--seed2 are for classic files only. A folder is encrypted, as
// the program does, into one strong DIR.vlt (version 2 only), which decrypt
// restores as DIR; with --timing, a folder's job also prints how many
// progress reports it made and the longest gap between two of them (its
// start and end included), in all and after the key. Unlike the program, the
// bench also writes strong version 1 (--format strong1: gzip members), to
// compare the versions, and compresses version 2's frames at any zstd
// level from 1 to 19 (--level; the format's readers need no level). The other commands are the
// benchmarks of bench/JobBenchmarks.h. Exit status: 0 success, 2 wrong
// password, 1 any other failure.
//
// For tests/dumps.sh, COFFRIX_BENCH_STOP names moments, separated by
// commas, at which encrypt and decrypt stop the whole process (SIGSTOP)
// for a dump to be taken, once each: "derived" (the first step of a job
// after its keys), "checking" (a job's check begins: its cipher's work is
// done) and "exit" (every job done, before the program ends).
#include "bench/JobBenchmarks.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "cipher/Secret.h"
#include "cipher/StrongCipher.h"
#include "jobs/FileJobs.h"
#include "jobs/FormatTraits.h"
#include "jobs/GzipMembers.h"
#include "jobs/JobSeeds.h"
#include "jobs/ZstdFrames.h"
#include "ui/CommandLine.h"
#include "ui/PasswordRule.h"
#include "ui/ProcessSetup.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QString>

#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace coffrix;

namespace {

const QString kProgram = QStringLiteral("coffrix-bench");

bool StopsAt(const char* moment)
{
    static const QStringList moments = QString::fromLocal8Bit(qgetenv("COFFRIX_BENCH_STOP")).split(QLatin1Char(','));
    return moments.contains(QLatin1String(moment));
}

// Stops the process at `moment` if asked to, the first time it comes.
void StopFor(const char* moment, bool& done)
{
    if (!done && StopsAt(moment)) {
        done = true;
        ::raise(SIGSTOP);
    }
}

int Usage(const QString& problem)
{
    std::fprintf(stderr, "%s: %s (see coffrix-bench --help)\n", qPrintable(kProgram), qPrintable(problem));
    return kExitFailure;
}

std::optional<double> ParseNumber(const QString& text)
{
    const std::string s = text.toStdString();
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Sha256Hex(const void* data, std::size_t size)
{
    return QCryptographicHash::hash(
               QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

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
    if (!header)
        return Usage(QStringLiteral("seeds whose texts (or their sum's) have fewer than 15 characters "
                                    "cannot be sealed"));
    std::vector<std::uint8_t> masks;
    for (int c = 1; c <= kMaskColumns; ++c)
        for (int r = 0; r < kMaskRows; ++r)
            masks.push_back(static_cast<std::uint8_t>(tables->MaskTable[c][r]));

    std::printf("PasswordSum %d\n", keys.PasswordSum);
    std::printf("KeyTable %s\n", Sha256Hex(keys.KeyTable.data(), keys.KeyTable.size()).c_str());
    std::printf("MaskTable %s\n", Sha256Hex(masks.data(), masks.size()).c_str());
    std::printf("Header %s\n", QByteArray(header->data(), kHeaderSize).toHex().toStdString().c_str());
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv)
{
    // As in the program: standard descriptors, no dumps, no SIGXFSZ.
    SetUpProcess();
    const float loadTimer = SystemClock();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The cipher and the file jobs without windows, for format checks and benchmarks.\n"
        "Exit status: 0 success, 2 wrong password, 1 any other failure."));
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("vectors, encrypt, decrypt, stage-times, cancel-latency, codec or guess-rate"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("the file (or, to encrypt, the folder) of the job"), QStringLiteral("[FILE]"));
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
                                       QStringLiteral("Bytes of source per member or frame when encrypting, as "
                                                      "another writer might cut them (default: the format's own, "
                                                      "at most 8 MiB)."),
                                       QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("The format to encrypt in: strong (the default, version 2), "
                                                   "strong1 or strong2 (strong in that version) or classic."),
                                    QStringLiteral("FORMAT"));
    const QCommandLineOption level(QStringLiteral("level"),
                                   QStringLiteral("The zstd level of strong version 2's frames, 1 to 19 "
                                                  "(default 3)."),
                                   QStringLiteral("N"));
    const QCommandLineOption cost(QStringLiteral("cost"),
                                  QStringLiteral("Argon2id's cost for new strong files: passes and MiB of memory "
                                                 "(default 3:256)."),
                                  QStringLiteral("OPS:MIB"));
    const QCommandLineOption maxCost(QStringLiteral("max-cost"),
                                     QStringLiteral("The most a strong file's key may cost to check: passes and MiB "
                                                    "(default 4:1024)."),
                                     QStringLiteral("OPS:MIB"));
    parser.addOptions(
        {passwordFile, passwordStdin, seed1, seed2, replace, timing, threads, pieceSize, format, level, cost, maxCost});
    const QCommandLineOption help = parser.addHelpOption();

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
    if (parser.isSet(seed1) && !(s1 = ParseNumber(parser.value(seed1))))
        return Usage(QStringLiteral("--seed1 takes a decimal number"));
    if (parser.isSet(seed2) && !(s2 = ParseNumber(parser.value(seed2))))
        return Usage(QStringLiteral("--seed2 takes a decimal number"));
    int threadCount = 0;
    if (parser.isSet(threads)) {
        const std::optional<double> n = ParseNumber(parser.value(threads));
        if (!n || *n < 1 || *n > 256)
            return Usage(QStringLiteral("--threads takes a number from 1 to 256"));
        threadCount = static_cast<int>(*n);
    }
    std::size_t pieceBytes = 0;
    if (parser.isSet(pieceSize)) {
        const std::optional<double> n = ParseNumber(parser.value(pieceSize));
        if (!n || *n < 1 || *n > static_cast<double>(kMaxMemberContent))
            return Usage(QStringLiteral("--piece-size takes a number of bytes from 1 to 8388608"));
        pieceBytes = static_cast<std::size_t>(*n);
    }
    FileFormat chosenFormat = FileFormat::Strong;
    std::uint8_t strongVersion = kStrongVersion;
    if (parser.isSet(format)) {
        const QString name = parser.value(format);
        const std::optional<FileFormat> f = ParseFormat(name);
        if (name == QLatin1String("strong1") || name == QLatin1String("strong2"))
            strongVersion = name == QLatin1String("strong1") ? 1 : 2;
        else if (!f)
            return Usage(QStringLiteral("--format takes strong, strong1, strong2 or classic"));
        else
            chosenFormat = *f;
    }
    int frameLevel = kFrameLevel;
    if (parser.isSet(level)) {
        const std::optional<double> n = ParseNumber(parser.value(level));
        if (!n || *n < 1 || *n > 19 || *n != std::floor(*n))
            return Usage(QStringLiteral("--level takes a whole number from 1 to 19"));
        if (NewFileForm(chosenFormat, strongVersion) != CompressedForm::ZstdFrames)
            return Usage(QStringLiteral("--level is for strong version 2's frames"));
        frameLevel = static_cast<int>(*n);
    }
    if ((s1 || s2) && !TraitsOf(chosenFormat).takesSeeds)
        return Usage(QStringLiteral("--seed1 and --seed2 are for --format classic"));
    JobOptions options;
    options.threads = threadCount;
    options.pieceSize = pieceBytes;
    options.replace = parser.isSet(replace);
    options.format = chosenFormat;
    options.strongVersion = strongVersion;
    options.frameLevel = frameLevel;
    for (const auto& [option, into] : {std::pair{&cost, &options.cost}, std::pair{&maxCost, &options.mostCost}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<StrongCost> given = ParseCost(parser.value(*option));
        if (!given)
            return Usage(QStringLiteral("--%1 takes 1 to 16 passes and 8 to 4096 MiB, as 3:256")
                             .arg(option->names().front()));
        *into = *given;
    }
    if (command == QLatin1String("guess-rate"))
        return positional.size() == 1 ? bench::GuessRate() : Usage(QStringLiteral("guess-rate takes no file"));
    if (command == QLatin1String("codec")) {
        if (positional.size() != 2)
            return Usage(QStringLiteral("codec takes one file"));
        return bench::Codec(args.Bytes(positional[1]), NewFileForm(chosenFormat, strongVersion), frameLevel,
                            TraitsOf(chosenFormat).protection == PayloadProtection::SealedChunks);
    }
    if (!parser.isSet(passwordFile) && !parser.isSet(passwordStdin))
        return Usage(QStringLiteral("--password-file or --password-stdin is required"));
    // The password as it was given (UTF-8), or in `rule`'s bytes.
    const auto given = [&](FileFormat rule) {
        return ReadPassword(parser.isSet(passwordFile) ? PasswordSource::File : PasswordSource::StandardInput,
                            args.Bytes(parser.value(passwordFile)), rule, PasswordUse::NewFile, false, kProgram);
    };
    const auto password = [&](FileFormat rule) -> std::optional<SecretBytes> {
        std::optional<SecretBytes> text = given(rule);
        QString problem;
        return text ? PasswordFromUtf8(rule, text->Bytes(), problem) : std::nullopt;
    };
    // A file to decrypt is read in whatever format it is.
    const auto formatOf = [&](const QByteArray& file) {
        return JobPlan(JobMode::Decrypt, file).Look().format;
    };

    if (command == QLatin1String("vectors")) {
        if (positional.size() != 1 || !s1 || !s2)
            return Usage(QStringLiteral("vectors takes --seed1 and --seed2 and no file"));
        const std::optional<SecretBytes> p = password(FileFormat::Classic);
        return p ? RunVectors(*p, *s1, *s2) : kExitFailure;
    }
    if (command == QLatin1String("stage-times")) {
        const QString op = positional.value(1);
        if (positional.size() != 3 || (op != QLatin1String("encrypt") && op != QLatin1String("decrypt")))
            return Usage(QStringLiteral("stage-times takes encrypt or decrypt and one file"));
        const JobMode mode = op == QLatin1String("encrypt") ? JobMode::Encrypt : JobMode::Decrypt;
        const QByteArray file = args.Bytes(positional[2]);
        const FileFormat rule = mode == JobMode::Encrypt ? chosenFormat : formatOf(file);
        const std::optional<SecretBytes> p = password(rule);
        return p ? bench::StageTimes(mode, file, rule, *p, options) : kExitFailure;
    }
    if (command == QLatin1String("cancel-latency")) {
        if (positional.size() != 2)
            return Usage(QStringLiteral("cancel-latency takes one file"));
        const std::optional<SecretBytes> p = password(chosenFormat);
        return p ? bench::CancelLatency(args.Bytes(positional[1]), chosenFormat, *p, options) : kExitFailure;
    }
    if (command != QLatin1String("encrypt") && command != QLatin1String("decrypt"))
        return Usage(
            QStringLiteral("give a command: vectors, encrypt, decrypt, stage-times, cancel-latency or codec"));
    if (positional.size() < 2)
        return Usage(QStringLiteral("%1 takes a file").arg(command));
    HeadlessJob job;
    job.mode = command == QLatin1String("encrypt") ? JobMode::Encrypt : JobMode::Decrypt;
    const bool encrypt = job.mode == JobMode::Encrypt;
    if (s1.has_value() != s2.has_value() || (!encrypt && s1))
        return Usage(QStringLiteral("--seed1 and --seed2 go together, and only with encrypt"));
    if (!encrypt && parser.isSet(format))
        return Usage(QStringLiteral("--format is for encrypt: a .vlt is read in whatever format it is"));
    for (qsizetype i = 1; i < positional.size(); ++i)
        job.paths.push_back(args.Bytes(positional[i]));
    job.seed1 = s1;
    job.seed2 = s2;
    job.timing = parser.isSet(timing);
    job.options = options;
    job.places.folders = encrypt;
    job.force = true;  // the tests encrypt whatever they are given
    job.program = kProgram;
    bool derived = false, checking = false, exiting = false;
    job.watch = [&](JobStage stage, int) {
        if (stage != JobStage::PreparingKey && stage != JobStage::CheckingPassword)
            StopFor("derived", derived);
        if (stage == JobStage::Checking)
            StopFor("checking", checking);
    };
    const int status = RunHeadless(job, [&](FileFormat rule, const QString&) { return given(rule); }, loadTimer);
    StopFor("exit", exiting);
    return status;
}
