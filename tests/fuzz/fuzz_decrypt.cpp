// Fuzzes the whole decryption job with a fixed password. The first byte
// chooses how the rest is used: as a .vlt file as it stands (header and
// all), or as the compressed stream of a .vlt sealed with the right
// password, so that the fuzzer reaches the decoding behind the header.
// Every input must end with an outcome; the folder must then hold the .vlt
// as it was, or only the restored file -- nothing else.
#include "cipher/BlockTransform.h"
#include "jobs/FileJobs.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"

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
    auto state = std::make_unique<CipherState>();
    Random random;
    BuildKeyTable(*state, random, kPassword);
    state->Seed1 = 123456789012345.0;
    state->Seed2 = 987654321012345.0;
    SealHeader(*state);
    BuildMaskTable(*state, random);
    SeedPayload(*state, random);
    QByteArray file(state->HeaderText.data(), kHeaderSize);
    std::vector<std::uint8_t> block;
    for (std::size_t at = 0;; at += kBlockSize) {
        const std::size_t length = std::min<std::size_t>(kBlockSize, size - at);
        block.assign(payload + at, payload + at + length);
        EncryptBlock(*state, random, block);
        file.append(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(length));
        if (length < static_cast<std::size_t>(kBlockSize))
            break;
    }
    return file;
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

    auto state = std::make_unique<CipherState>();
    Random random;
    BuildKeyTable(*state, random, kPassword);
    JobOptions options;
    options.threads = 2;
    const JobOutcome outcome = DecryptFile(QFile::encodeName(vlt), *state, random, {}, options);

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
