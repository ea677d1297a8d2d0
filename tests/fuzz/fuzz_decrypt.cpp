// Fuzzes the whole decryption job with a fixed password. The first byte
// chooses how the rest is used: as a .vlt file as it stands (header and
// all), or as the compressed stream of a .vlt sealed with the right
// password, so that the fuzzer reaches the decoding behind the header.
// Every input must end with an outcome; the folder must then hold the .vlt
// as it was, or only the restored file -- nothing else.
#include "jobs/FileJobs.h"
#include "tests/KeyedCipher.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace coffrix;

namespace {

constexpr char kPassword[] = "fuzzing password";

QByteArray Sealed(const std::uint8_t* payload, std::size_t size)
{
    return test::SealedVlt(QByteArray(reinterpret_cast<const char*>(payload), static_cast<qsizetype>(size)),
                           kPassword, 123456789012345.0, 987654321012345.0);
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

    const QByteArray file = data[0] & 1 ? Sealed(data + 1, size - 1)
                                        : QByteArray(reinterpret_cast<const char*>(data + 1),
                                                     static_cast<qsizetype>(size - 1));
    {
        QFile out(vlt);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
            std::abort();
    }

    static const auto cipher = test::Keyed(kPassword);
    Random random;
    JobOptions options;
    options.threads = 2;
    const JobOutcome outcome = DecryptFile(QFile::encodeName(vlt), cipher->keys, random, {}, options);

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
