// The golden vectors in data/vectors.txt pin the generator, the key and mask
// tables, the sealed header and the block transform: every .vlt file ever
// written depends on them staying the same.
#include "cipher/BlockTransform.h"
#include "cipher/KeyTable.h"
#include "cipher/MaskTable.h"
#include "cipher/NumberText.h"
#include "cipher/SealedHeader.h"
#include "tests/KeyedCipher.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// One blank-line-separated record of vectors.txt: its key-value fields and the file line where the
// record begins, which failure traces show.
struct Job {
    std::map<QString, QString> fields;
    int line = 0;
};

// random keeps each "random" line as its seed word and the expected outputs after it; jobs keeps
// the records in file order.
struct Vectors {
    std::vector<std::pair<QString, QStringList>> random;
    std::vector<Job> jobs;
};

// Each line is "key value", split at the first space, and lines starting with '#' are skipped.
// Fields that come before the first blank line are dropped, because no record exists yet to hold
// them.
Vectors Load()
{
    QFile file(QStringLiteral(COFFRIX_TEST_DATA "/vectors.txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "cannot open vectors.txt";
    Vectors v;
    int number = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++number;
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith('#'))
            continue;
        if (line.isEmpty()) {
            // A blank line opens a record only when the last one already has fields, so a run of
            // blank lines yields a single record.
            if (v.jobs.empty() || !v.jobs.back().fields.empty())
                v.jobs.push_back({{}, number + 1});
            continue;
        }
        const qsizetype space = line.indexOf(' ');
        const QString key = line.left(space), value = line.mid(space + 1);
        // "random" lines go to their own list wherever they stand and never into the current
        // record; the first word is the seed and the rest are the expected values.
        if (key == QLatin1String("random")) {
            QStringList parts = value.split(' ');
            const QString seed = parts.takeFirst();
            v.random.emplace_back(seed, parts);
        } else if (!v.jobs.empty()) {
            v.jobs.back().fields[key] = value;
        }
    }
    // A trailing newline makes split yield a final empty line, which opens a record with no
    // fields; that record is dropped here.
    if (!v.jobs.empty() && v.jobs.back().fields.empty())
        v.jobs.pop_back();
    return v;
}

// Lowercase hex of the SHA-256 digest, the form in which the KeyTable, MaskTable and Payload
// fields are stored.
std::string Sha256Hex(const void* data, std::size_t size)
{
    return QCryptographicHash::hash(
               QByteArrayView(static_cast<const char*>(data), static_cast<qsizetype>(size)),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

TEST(GoldenVectors, GeneratorSequences)
{
    const Vectors v = Load();
    ASSERT_GE(v.random.size(), 2u);
    for (const auto& [seed, values] : v.random) {
        Random r;
        RandomReset(r);
        // The seed word "reset" means the state left by RandomReset alone; any other word is
        // parsed by TextNumber and seeded on top of that state.
        if (seed != QLatin1String("reset"))
            RandomSeed(r, TextNumber(seed.toStdString()));
        // Each output is multiplied by 2^24 and truncated toward zero, so the file can hold the
        // expected values as whole numbers.
        for (const QString& expected : values)
            EXPECT_EQ(static_cast<long>(double(RandomNext(r)) * 16777216.0), expected.toLong())
                << "seed " << seed.toStdString();
    }
}

TEST(GoldenVectors, KeysMasksHeaderAndPayload)
{
    const Vectors v = Load();
    ASSERT_GE(v.jobs.size(), 3u);
    for (const Job& job : v.jobs) {
        auto field = [&](const char* name) { return job.fields.at(QString::fromLatin1(name)); };
        SCOPED_TRACE("record at line " + std::to_string(job.line));
        // Latin-1 gives one byte per character, so the password bytes are the same on every
        // platform.
        const QByteArray latin1 = field("password").toLatin1();
        const ByteText password(latin1.constData(), static_cast<std::size_t>(latin1.size()));

        // Passing both seeds explicitly fixes what the header seals, so the header bytes can be
        // reproduced.
        const auto s = Keyed(password, TextNumber(field("seed1").toStdString()),
                             TextNumber(field("seed2").toStdString()));
        const std::optional<ByteText> sealed = SealHeader(s->keys, s->seeds);
        ASSERT_TRUE(sealed);

        // Masks are gathered column by column, from column 1 to kMaskColumns and over every row,
        // so the hash covers a fixed byte order; column 0 is not part of it.
        std::vector<std::uint8_t> masks;
        for (int c = 1; c <= kMaskColumns; ++c)
            for (int r = 0; r < kMaskRows; ++r)
                masks.push_back(static_cast<std::uint8_t>(s->masks.MaskTable[c][r]));

        EXPECT_EQ(s->keys.PasswordSum, field("PasswordSum").toInt());
        EXPECT_EQ(Sha256Hex(s->keys.KeyTable.data(), s->keys.KeyTable.size()), field("KeyTable").toStdString());
        EXPECT_EQ(Sha256Hex(masks.data(), masks.size()), field("MaskTable").toStdString());
        // Only the first kHeaderSize bytes of the sealed text are compared with the stored header.
        EXPECT_EQ(QByteArray(sealed->data(), kHeaderSize).toHex().toStdString(), field("Header").toStdString());

        // The stored header opens to the same seeds.
        const QByteArray header = QByteArray::fromHex(field("Header").toLatin1());
        JobSeeds read;
        // The header is opened with keys made from the password alone, so the seeds have to come
        // out of the stored bytes.
        ASSERT_TRUE(CheckHeader(Keyed(password)->keys, ByteText(header.constData(), header.size()), read));
        EXPECT_EQ(read.Seed1, s->seeds.Seed1);
        EXPECT_EQ(read.Seed2, s->seeds.Seed2);

        Random random;
        SeedPayload(s->keys, s->seeds, random);
        QCryptographicHash payload(QCryptographicHash::Sha256);
        // Two full blocks and a 1000-byte tail go through one Random, so the hash also pins how
        // the generator state carries from block to block and how a short last block is handled.
        for (int length : {kBlockSize, kBlockSize, 1000}) {
            std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((7 * i + 3) % 256);
            EncryptBlock(s->keys, s->masks, random, block);
            payload.addData(QByteArrayView(reinterpret_cast<const char*>(block.data()), length));
        }
        EXPECT_EQ(payload.result().toHex().toStdString(), field("Payload").toStdString());
    }
}
