// Strong files changed as an attacker or a failing disk would change them:
// every bit of a small file flipped, and a file of several chunks cut at
// every chunk's edge, lengthened, reordered, its last-chunk mark moved, its
// cost raised past the format's bounds or past what the reader allows, its
// version unknown; and version 2's frames edited by someone who holds the
// key and seals them again. Each is refused with the reason that catches
// it, and nothing is changed.
#include "cipher/StrongCipher.h"
#include "jobs/FileJobs.h"
#include "jobs/GzipMembers.h"
#include "jobs/VltFormat.h"
#include "jobs/ZstdFrames.h"
#include "tests/JobTestSupport.h"
#include "tests/RememberedKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace coffrix;
using namespace coffrix::test;

namespace {

constexpr auto kChunk = static_cast<qsizetype>(kChunkSize);
constexpr auto kSealed = static_cast<qsizetype>(kSealedChunkSize);
constexpr auto kHeader = static_cast<qsizetype>(kStrongHeaderSize);

// A reader that will not spend much on a key: a tampered cost then costs
// the test nothing.
JobOptions Thrifty()
{
    JobOptions options = TwoThreads();
    options.mostCost = {4, std::uint64_t{32} << 20};
    return options;
}

// Decrypts `vlt` in a folder of its own; it must be refused with
// `expected`, the .vlt kept as it was and nothing else made.
void ExpectRefused(const QByteArray& vlt, JobStatus expected, const std::string& what)
{
    SCOPED_TRACE(what);
    test::Folder folder;
    folder.Write("t.bin.vlt", vlt);
    const JobOutcome outcome = Decrypt(folder.Path("t.bin.vlt"), kPassword, Thrifty());
    EXPECT_EQ(outcome.status, expected) << Said(outcome);
    EXPECT_EQ(folder.Entries(), QStringList{"t.bin.vlt"}) << "nothing made";
    EXPECT_TRUE(folder.Read("t.bin.vlt") == vlt) << "the .vlt is kept as it was";
}

// The compressed form of `content`, as the jobs write it, in members of
// `piece` bytes.
QByteArray Compressed(const QByteArray& content, std::size_t piece)
{
    QByteArray stream;
    Bytes member;
    qsizetype at = 0;
    do {
        const QByteArray part = content.mid(at, static_cast<qsizetype>(piece));
        CompressMember({reinterpret_cast<const std::uint8_t*>(part.constData()), static_cast<std::size_t>(part.size())},
                       member, at == 0 ? StreamFacts{MemberTime{}} : StreamFacts{});
        stream.append(reinterpret_cast<const char*>(member.data()), static_cast<qsizetype>(member.size()));
        at += part.size();
    } while (at < content.size());
    return stream;
}

// The sealed chunk at `index` of a strong file.
QByteArray ChunkOf(const QByteArray& vlt, qsizetype index)
{
    return vlt.mid(kHeader + index * kSealed, kSealed);
}

// Chunk `index` of `compressed` sealed under `keys` at place `place`,
// marked last or not.
QByteArray Resealed(const QByteArray& compressed, const StrongKeys& keys, qsizetype index, qsizetype place,
                    bool last)
{
    const QByteArray plain = compressed.mid(index * kChunk, kChunk);
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
    bytes.resize(bytes.size() + kTagSize);
    SealChunk(keys, static_cast<std::uint64_t>(place), last, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

// The regions of a small strong file whose bits are flipped one by one,
// each its own test so that the cores share them.
struct Region {
    const char* name;
    qsizetype from, to;  // bytes [from, to); -1 reaches the end of the file
};

class TamperBits : public testing::TestWithParam<Region> {};

TEST_P(TamperBits, EveryBitOfASmallStrongFileFlippedIsRefused)
{
    const RememberedKeys remembered;  // most flips keep the salt and the cost
    // A file as the job writes it: an empty source, one chunk.
    test::Folder made;
    made.Write("t.bin", "");
    ASSERT_TRUE(Encrypt(made.Path("t.bin")).Succeeded());
    const QByteArray vlt = made.Read("t.bin.vlt");
    ASSERT_TRUE(Decrypt(made.Path("t.bin.vlt"), kPassword, Thrifty()).Succeeded()) << "it opens as made";

    // What catches a flipped bit, by where it lies.
    const auto caughtBy = [](qsizetype byte, std::uint64_t flippedMemory, std::uint32_t flippedOps) {
        if (byte < 8)
            return JobStatus::WrongPassword;  // no magic: read as classic, whose header does not open
        if (byte == 8)
            return JobStatus::NewerVersion;
        const StrongCost cost{flippedOps, flippedMemory};
        if (byte < 21) {
            if (!CostAllowed(cost))
                return JobStatus::Damaged;
            if (flippedOps > 4 || flippedMemory > (std::uint64_t{32} << 20))
                return JobStatus::CostTooHigh;  // refused before the key is derived
            return JobStatus::WrongPassword;    // another cost, another key: the MAC fails
        }
        if (byte < kHeader)
            return JobStatus::WrongPassword;  // the salt or the MAC
        return JobStatus::Damaged;            // the chunk does not open
    };
    StrongHeader header;
    ASSERT_EQ(ReadStrongHeader({reinterpret_cast<const std::uint8_t*>(vlt.constData()), kStrongHeaderSize}, header),
              StrongRead::Strong);
    const Region region = GetParam();
    const qsizetype to = region.to < 0 ? vlt.size() : region.to;
    ASSERT_LT(region.from, to) << "the file reaches the region";
    for (qsizetype byte = region.from; byte < to; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray flipped = vlt;
            flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
            const std::uint64_t memory = byte >= 13 && byte < 21
                ? header.cost.memlimit ^ (std::uint64_t{1} << ((byte - 13) * 8 + bit))
                : header.cost.memlimit;
            const std::uint32_t ops = byte >= 9 && byte < 13
                ? header.cost.opslimit ^ (std::uint32_t{1} << ((byte - 9) * 8 + bit))
                : header.cost.opslimit;
            ExpectRefused(flipped, caughtBy(byte, memory, ops),
                          "byte " + std::to_string(byte) + ", bit " + std::to_string(bit));
        }
    }
}

// The payload of an empty file is one chunk of about 50 bytes: its sealed
// bytes, then the tag.
INSTANTIATE_TEST_SUITE_P(Tamper, TamperBits,
                         testing::Values(Region{"Magic", 0, 8}, Region{"Version", 8, 9}, Region{"Passes", 9, 13},
                                         Region{"Memory", 13, 21}, Region{"Salt", 21, 37},
                                         Region{"Mac", 37, kHeader}, Region{"PayloadStart", kHeader, kHeader + 18},
                                         Region{"PayloadMiddle", kHeader + 18, kHeader + 36},
                                         Region{"PayloadEnd", kHeader + 36, -1}),
                         [](const testing::TestParamInfo<Region>& region) { return std::string(region.param.name); });

TEST(Tamper, ChunksCutMovedOrAddedAreRefused)
{
    const RememberedKeys remembered;
    // Three chunks: two full ones and a short last one, each known.
    const QByteArray content = RandomBytes(2 * kChunk + 5000, 41);
    const QByteArray compressed = Compressed(content, kPieceSize);
    ASSERT_EQ(ChunkCount(compressed.size()), 3);
    StrongKeys keys;
    const QByteArray vlt = StrongVlt(compressed, kPassword, kQuickCost, &keys);
    ASSERT_FALSE(vlt.isEmpty());
    {
        test::Folder folder;
        folder.Write("t.bin.vlt", vlt);
        ASSERT_TRUE(Decrypt(folder.Path("t.bin.vlt"), kPassword, Thrifty()).Succeeded()) << "it opens as made";
        ASSERT_TRUE(folder.Read("t.bin") == content);
    }
    const QByteArray header = vlt.left(kHeader);
    const QByteArray c0 = ChunkOf(vlt, 0), c1 = ChunkOf(vlt, 1), c2 = ChunkOf(vlt, 2);
    const auto withCost = [&](std::uint32_t ops, std::uint64_t memory) {
        QByteArray changed = vlt;
        for (int i = 0; i < 4; ++i)
            changed[9 + i] = static_cast<char>(ops >> (8 * i));
        for (int i = 0; i < 8; ++i)
            changed[13 + i] = static_cast<char>(memory >> (8 * i));
        return changed;
    };
    QByteArray newer = vlt;
    newer[8] = 3;

    struct Case {
        QByteArray vlt;
        JobStatus status;
        std::string what;
    };
    std::vector<Case> cases = {
        {header, JobStatus::Damaged, "the header alone: no chunk at all"},
        {header + c0, JobStatus::Damaged, "cut after chunk 0: no last chunk"},
        {header + c0 + c1, JobStatus::Damaged, "cut after chunk 1: no last chunk"},
        {vlt.left(vlt.size() - 1), JobStatus::Damaged, "the last byte cut off"},
        {vlt.left(kHeader + 2 * kSealed + kTagSize - 1), JobStatus::Damaged, "a last chunk shorter than a tag"},
        {vlt.left(kHeader + 2 * kSealed + kTagSize), JobStatus::Damaged, "an empty last chunk after others"},
        {vlt + QByteArray(1, 'x'), JobStatus::Damaged, "a byte appended"},
        {vlt + c2, JobStatus::Damaged, "the last chunk twice"},
        {header + c1 + c0 + c2, JobStatus::Damaged, "chunks 0 and 1 swapped"},
        {header + c0 + c0 + c1 + c2, JobStatus::Damaged, "chunk 0 twice"},
        {header + c0 + c2, JobStatus::Damaged, "chunk 1 dropped"},
        {header + c1 + c2, JobStatus::Damaged, "chunk 0 dropped"},
        {header + c0 + Resealed(compressed, keys, 1, 1, true), JobStatus::Damaged,
         "the last mark moved to chunk 1 and the rest dropped (the chunks open; the stream ends short)"},
        {header + c0 + c1 + Resealed(compressed, keys, 2, 2, false), JobStatus::Damaged,
         "the last mark taken off the last chunk"},
        {header + c0 + Resealed(compressed, keys, 1, 1, true) + c2, JobStatus::Damaged,
         "a middle chunk marked last"},
        {withCost(3, (std::uint64_t{4} << 30) + 1024), JobStatus::Damaged, "memory past the format's bound"},
        {withCost(17, std::uint64_t{8} << 20), JobStatus::Damaged, "passes past the format's bound"},
        {withCost(1, std::uint64_t{64} << 20), JobStatus::CostTooHigh, "more memory than this reader allows"},
        {withCost(5, std::uint64_t{8} << 20), JobStatus::CostTooHigh, "more passes than this reader allows"},
        {newer, JobStatus::NewerVersion, "an unknown version"},
    };
    for (const Case& c : cases)
        ExpectRefused(c.vlt, c.status, c.what);
}

// Frames that no writer makes, sealed under the right key: the chunks all
// open, and only the frames themselves show the damage.
TEST(Tamper, FramesEditedAndSealedAgainAreRefused)
{
    const RememberedKeys remembered;
    const QByteArray content = PseudoText(300'000, 43);
    const auto asBytes = [](const Bytes& bytes) {
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    };
    const auto facts = [&](ContentKind kind) {
        Bytes frame;
        AppendFactsFrame({MemberTime{1'700'000'000, 5}, kind, static_cast<std::uint64_t>(content.size())}, frame);
        return asBytes(frame);
    };
    const auto frameOf = [&](const QByteArray& piece) {
        Bytes frame;
        CompressFrame(Span(piece), frame);
        return asBytes(frame);
    };
    // Two pieces above 64 KiB and a quarter: each frame's header is its
    // magic, a descriptor, then a 4-byte content size (a single segment).
    const QByteArray first = frameOf(content.left(200'000));
    const QByteArray second = frameOf(content.mid(200'000));
    ASSERT_EQ(static_cast<uchar>(first[4]) & 0xE3, 0xA0) << "a single segment with a 4-byte size, no dictionary";
    const QByteArray head = facts(ContentKind::File);

    QByteArray sizeLie = second;
    sizeLie[5] = static_cast<char>(sizeLie[5] + 1);
    QByteArray badChecksum = second;
    badChecksum[badChecksum.size() - 1] = static_cast<char>(badChecksum[badChecksum.size() - 1] ^ 0x10);
    // A 1-byte dictionary ID after the descriptor.
    QByteArray dictionary = second;
    dictionary[4] = static_cast<char>(dictionary[4] | 0x01);
    dictionary.insert(5, '\x07');
    const QByteArray skippable = QByteArray("\x50\x2A\x4D\x18\x00\x00\x00\x00", 8);

    struct Case {
        QByteArray form;
        JobStatus status;
        std::string what;
    };
    const Case cases[] = {
        {head + first + sizeLie, JobStatus::Damaged, "a frame that says a byte more than it holds"},
        {head + first + badChecksum, JobStatus::Damaged, "a bad checksum"},
        {head + first + skippable + second, JobStatus::Damaged, "a skippable frame between the frames"},
        {first + second, JobStatus::Damaged, "no facts frame"},
        {head + first + dictionary, JobStatus::Damaged, "a dictionary ID"},
        {head + first + second + QByteArray(1, '\0'), JobStatus::Damaged, "a byte after the last frame"},
        {facts(ContentKind::FolderArchive) + first + second, JobStatus::Damaged,
         "a folder's facts before bytes that are no archive"},
        {facts(static_cast<ContentKind>(2)) + first + second, JobStatus::NewerVersion,
         "a kind of content this version does not know"},
    };
    {
        test::Folder folder;
        folder.Write("t.bin.vlt", StrongVlt(head + first + second, kPassword, kQuickCost, nullptr, 2));
        ASSERT_TRUE(Decrypt(folder.Path("t.bin.vlt"), kPassword, Thrifty()).Succeeded()) << "it opens as made";
        ASSERT_TRUE(folder.Read("t.bin") == content);
    }
    for (const Case& c : cases)
        ExpectRefused(StrongVlt(c.form, kPassword, kQuickCost, nullptr, 2), c.status, c.what);
}
