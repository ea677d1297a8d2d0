// coffrix-bench: the cipher and the file jobs without windows, for format
// checks and benchmarks. Not part of the program users run.
//
//   coffrix-bench vectors --password-file PF --seed1 N --seed2 N
//   coffrix-bench encrypt FILE --password-file PF [--seed1 N --seed2 N]
//   coffrix-bench decrypt FILE --password-file PF
//
// encrypt and decrypt run the program's own jobs with the same effects on
// files. Exit status: 0 success, 2 wrong password, 1 any other failure,
// 64 a usage error.
#include "jobs/FileJobs.h"
#include "jobs/JobSeeds.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <charconv>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace coffrix;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitWrongPassword = 2;
constexpr int kExitUsage = 64;

struct Arguments {
    std::string command;
    std::vector<std::string> positional;
    std::string passwordFile;
    std::optional<double> seed1;
    std::optional<double> seed2;
    bool timing = false;
    int threads = 0;
};

[[noreturn]] void Fail(int code, const std::string& message)
{
    std::fprintf(stderr, "coffrix-bench: %s\n", message.c_str());
    std::exit(code);
}

void Usage()
{
    std::fputs(
        "usage:\n"
        "  coffrix-bench vectors --password-file PF --seed1 N --seed2 N\n"
        "  coffrix-bench encrypt FILE --password-file PF [--seed1 N --seed2 N]\n"
        "  coffrix-bench decrypt FILE --password-file PF\n"
        "encrypt and decrypt take --timing to print each stage's time on stderr,\n"
        "and --threads N to set the number of worker threads (default: one per core).\n",
        stderr);
    std::exit(kExitUsage);
}

double ParseSeed(const std::string& name, const std::string& text)
{
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                        std::chars_format::fixed);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()
        || !std::isfinite(value))
        Fail(kExitUsage, name + " takes a decimal number, not '" + text + "'");
    return value;
}

Arguments Parse(int argc, char** argv)
{
    if (argc < 2)
        Usage();
    Arguments args;
    args.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(kExitUsage, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--password-file")
            args.passwordFile = value();
        else if (arg == "--seed1")
            args.seed1 = ParseSeed(arg, value());
        else if (arg == "--seed2")
            args.seed2 = ParseSeed(arg, value());
        else if (arg == "--timing")
            args.timing = true;
        else if (arg == "--threads")
            args.threads = static_cast<int>(ParseSeed(arg, value()));
        else if (arg == "--")
            for (++i; i < argc; ++i)
                args.positional.emplace_back(argv[i]);
        else if (arg.size() > 1 && arg[0] == '-')
            Fail(kExitUsage, "unknown option " + arg);
        else
            args.positional.push_back(arg);
    }
    return args;
}

// The password file holds UTF-8 text; every character must have a Latin-1
// code, as in the password box.
ByteText ReadPassword(const std::string& path)
{
    if (path.empty())
        Fail(kExitUsage, "--password-file is required");
    QFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        Fail(kExitFailure, "cannot read password file " + path + ": "
                               + file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    const QString text = QString::fromUtf8(bytes);
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            Fail(kExitFailure, "password in " + path
                                   + " holds a character outside Latin-1 (or is not UTF-8)");
    }
    if (text.size() < 10 || text.size() > 40)
        Fail(kExitFailure, "password in " + path + " must have 10 to 40 characters");
    const QByteArray latin1 = text.toLatin1();
    return ByteText(latin1.constData(), static_cast<std::size_t>(latin1.size()));
}

std::string Sha256Hex(const void* data, std::size_t size)
{
    return QCryptographicHash::hash(
               QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

int RunVectors(const Arguments& args)
{
    if (!args.positional.empty() || !args.seed1 || !args.seed2)
        Usage();
    const ByteText password = ReadPassword(args.passwordFile);

    auto state = std::make_unique<CipherState>();
    Random random;
    BuildKeyTable(*state, random, password);
    state->Seed1 = *args.seed1;
    state->Seed2 = *args.seed2;
    BuildMaskTable(*state, random);
    if (!SealHeader(*state))
        Fail(kExitFailure, "seeds whose texts (or their sum's) have fewer than 15 characters "
                           "cannot be sealed");

    std::vector<std::uint8_t> masks;
    for (int c = 1; c <= kMaskColumns; ++c)
        for (int r = 0; r < kMaskRows; ++r)
            masks.push_back(static_cast<std::uint8_t>(state->MaskTable[c][r]));

    std::printf("PasswordSum %d\n", state->PasswordSum);
    std::printf("KeyTable %s\n", Sha256Hex(state->KeyTable.data(), state->KeyTable.size()).c_str());
    std::printf("MaskTable %s\n", Sha256Hex(masks.data(), masks.size()).c_str());
    std::printf("Header %s\n",
                QByteArray(state->HeaderText.data(), kHeaderSize).toHex().toStdString().c_str());
    return 0;
}

int Report(const JobOutcome& outcome)
{
    switch (outcome.status) {
    case JobStatus::Success:
        return 0;
    case JobStatus::WrongPassword:
        std::fputs("*** Invalid Password ***\n", stderr);
        return kExitWrongPassword;
    default:
        std::fprintf(stderr, "coffrix-bench: %s\n", qPrintable(OutcomeMessage(outcome)));
        return kExitFailure;
    }
}

int RunJob(const Arguments& args, float loadTimer)
{
    const bool encrypt = args.command == "encrypt";
    if (args.positional.size() != 1 || args.seed1.has_value() != args.seed2.has_value()
        || (!encrypt && args.seed1))
        Usage();
    const ByteText password = ReadPassword(args.passwordFile);
    const QString path = QString::fromLocal8Bit(args.positional.front().c_str());

    auto state = std::make_unique<CipherState>();
    Random random;
    if (encrypt) {
        if (args.seed1) {
            state->Seed1 = *args.seed1;
            state->Seed2 = *args.seed2;
        } else {
            MakeJobSeeds(*state, random, loadTimer, SystemSeedSources());
        }
    }
    BuildKeyTable(*state, random, password);

    // --timing: how long each stage took, on stderr.
    QElapsedTimer clock;
    clock.start();
    std::optional<JobStage> current;
    const auto endStage = [&] {
        if (current)
            std::fprintf(stderr, "%-17s %8.3f s\n", qPrintable(StageCaption(*current)), clock.restart() / 1000.0);
    };
    ProgressFn progress;
    if (args.timing) {
        progress = [&](JobStage stage, int) {
            if (current != stage) {
                endStage();
                current = stage;
            }
        };
    }
    JobOptions options;
    options.threads = args.threads;
    const JobOutcome outcome = encrypt ? EncryptFile(path, *state, random, progress, options)
                                       : DecryptFile(path, *state, random, progress, options);
    endStage();
    return Report(outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    // As in the program: a file size limit fails a write, it does not kill.
    std::signal(SIGXFSZ, SIG_IGN);
    const float loadTimer = SystemClock();
    const Arguments args = Parse(argc, argv);
    if (args.command == "vectors")
        return RunVectors(args);
    if (args.command == "encrypt" || args.command == "decrypt")
        return RunJob(args, loadTimer);
    Usage();
}
