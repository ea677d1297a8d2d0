// Fuzzes the whole decryption job with a fixed password. The first byte
// chooses how the rest is used:
//   0  a .vlt as it stands, header and all, opened as classic;
//   1  the compressed stream of a classic .vlt sealed with the right
//      password, so that the fuzzer reaches the decoding behind the header;
//   2  the sealed chunks behind a right strong header;
//   3  the compressed stream of a strong .vlt sealed with the right
//      password;
//   4  the same for a strong version 2 .vlt: a stream of zstd frames.
// (Any other first byte is taken modulo 5.)
// Every input must end with an outcome; the folder must then hold the .vlt
// as it was, or only the restored file -- nothing else. Strong keys cost
// the least the format allows, and a reader that would spend more refuses.
#include "jobs/FileJobs.h"
#include "jobs/JobPassword.h"
#include "tests/KeyedCipher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace coffrix;

namespace {

constexpr char kPassword[] = "fuzzing password";

QByteArray ByteArrayOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray Sealed(const QByteArray& payload)
{
    return test::SealedVlt(payload, kPassword, 123456789012345.0, 987654321012345.0);
}

QByteArray StrongSealed(const QByteArray& payload, std::uint8_t version = 1)
{
    return test::StrongVlt(payload, kPassword, kStrongLeastCost, nullptr, version);
}

// The strong header every mode-2 input stands behind.
const QByteArray& StrongHeaderPart()
{
    static const QByteArray header = StrongSealed({}).left(static_cast<qsizetype>(kStrongHeaderSize));
    return header;
}

JobPassword PasswordOf(FileFormat format)
{
    SecretBytes bytes(sizeof kPassword - 1);
    for (const char c : std::string_view(kPassword))
        bytes.Append(static_cast<std::uint8_t>(c));
    Random random;
    return JobPassword::For(format, std::move(bytes), random);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    const QString vlt = folder.filePath("fuzzed.bin.vlt");
    const QString restored = folder.filePath("fuzzed.bin");

    const QByteArray rest = ByteArrayOf(data + 1, size - 1);
    const int mode = data[0] % 5;
    const QByteArray file = mode == 0 ? rest
        : mode == 1                   ? Sealed(rest)
        : mode == 2                   ? StrongHeaderPart() + rest
        : mode == 3                   ? StrongSealed(rest)
                                      : StrongSealed(rest, 2);
    {
        QFile out(vlt);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            std::abort();
    }

    JobPassword password = PasswordOf(mode < 2 ? FileFormat::Classic : FileFormat::Strong);
    Random random;
    JobOptions options;
    options.threads = 2;
    options.mostCost = kStrongLeastCost;
    const JobOutcome outcome = DecryptFile(QFile::encodeName(vlt), password, random, {}, options);

    const QStringList left = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (outcome.Succeeded()) {
        if (left != QStringList{"fuzzed.bin"})
            std::abort();
    } else {
        QFile in(vlt);
        if (left != QStringList{"fuzzed.bin.vlt"} || !in.open(QIODevice::ReadOnly) || in.readAll() != file)
            std::abort();
    }
    QFile::remove(vlt);
    QFile::remove(restored);
    return 0;
}
