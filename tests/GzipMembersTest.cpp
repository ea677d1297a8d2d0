// The compressed form: members of any piece size decode, and every kind of
// damage is caught rather than decoded into wrong bytes.
#include "jobs/GzipMembers.h"
#include "tests/JobTestSupport.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

using namespace coffrix;
using namespace coffrix::test;

namespace {

std::span<const std::uint8_t> Span(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray Compress(const QByteArray& source, qsizetype pieceSize)
{
    QByteArray stream;
    qsizetype offset = 0;
    do {
        std::vector<std::uint8_t> member;
        CompressMember(Span(source.mid(offset, pieceSize)), member);
        stream.append(reinterpret_cast<const char*>(member.data()), static_cast<qsizetype>(member.size()));
        offset += pieceSize;
    } while (offset < source.size());
    return stream;
}

struct Decoded {
    bool damaged = false;
    QByteArray content;
    int members = 0;
};

Decoded Decode(const QByteArray& stream, qsizetype feedSize)
{
    GzipMemberReader reader;
    MemberBuffer buffer;
    Decoded result;
    qsizetype offset = 0;
    for (;;) {
        const bool ended = offset >= stream.size();
        const auto step = reader.Next(ended, buffer);
        if (step == GzipMemberReader::Step::Member) {
            result.content.append(reinterpret_cast<const char*>(buffer.get()),
                                  static_cast<qsizetype>(reader.ContentSize()));
            ++result.members;
        } else if (step == GzipMemberReader::Step::NeedInput) {
            EXPECT_FALSE(ended) << "no input can be missing at the end";
            if (ended)
                return {true, {}, 0};
            reader.Append(Span(stream.mid(offset, feedSize)));
            offset += feedSize;
        } else {
            result.damaged = step == GzipMemberReader::Step::Damaged;
            return result;
        }
    }
}

}  // namespace

TEST(GzipMembers, DecodesStreamsOfAnyPieceSizeFedInAnyChunks)
{
    const QByteArray text = PseudoText(3'000'000, 1);
    struct Case { qsizetype piece, feed; int members; };
    const Case cases[] = {
        {256 * 1024, 777, 12},
        {1 << 20, 5'000'000, 3},
        {3 << 20, 65536, 1},          // one member holding everything
        {8 << 20, 1000, 1},           // the largest piece there may be
    };
    for (const auto& c : cases) {
        const Decoded d = Decode(Compress(text, c.piece), c.feed);
        EXPECT_FALSE(d.damaged) << "piece " << c.piece;
        EXPECT_EQ(d.members, c.members) << "piece " << c.piece;
        EXPECT_TRUE(d.content == text) << "piece " << c.piece;
    }
}

TEST(GzipMembers, MembersInsideStoredDataAreContentNotMembers)
{
    // Random bytes with whole gzip members inside: the pieces are stored, so
    // those members show whole in the stream. They are content all the same.
    QByteArray tricky = RandomBytes(3 << 20, 5);
    const QByteArray embedded = Compress(PseudoText(20000, 6), 1 << 20);
    for (qsizetype at = 1000; at + embedded.size() < tricky.size(); at += 97'000)
        tricky.replace(at, embedded.size(), embedded);
    const Decoded d = Decode(Compress(tricky, 256 * 1024), 300'000);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.members, 12);
    EXPECT_TRUE(d.content == tricky);
}

TEST(GzipMembers, MembersOfOtherWritersDecodeOneAfterAnother)
{
    // Headers with a time and a file name, which our writer never makes.
    const QByteArray text = PseudoText(2'000'000, 7);
    QByteArray stream;
    for (qsizetype offset = 0; offset < text.size(); offset += 300'000) {
        QByteArray member = Compress(text.mid(offset, 300'000), 1 << 20);
        member[3] = 0x08;                       // FNAME
        member[4] = 0x5e;                       // a modification time
        member.insert(10, QByteArray("piece.txt", 10));
        stream += member;
    }
    const Decoded d = Decode(stream, 65536);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.members, 7);
    EXPECT_TRUE(d.content == text);
}

TEST(GzipMembers, EmptySourceIsOneEmptyMember)
{
    const QByteArray stream = Compress(QByteArray(), 1 << 20);
    const Decoded d = Decode(stream, 100);
    EXPECT_FALSE(d.damaged);
    EXPECT_EQ(d.members, 1);
    EXPECT_TRUE(d.content.isEmpty());
}

TEST(GzipMembers, IncompressiblePiecesAreStoredAndTextIsCompressed)
{
    const QByteArray noise = RandomBytes(1 << 20, 2);
    const QByteArray stored = Compress(noise, 1 << 20);
    EXPECT_LT(stored.size(), noise.size() + noise.size() / 500) << "stored, at most a little larger";
    EXPECT_TRUE(Decode(stored, 4096).content == noise);

    const QByteArray text = PseudoText(1 << 20, 3);
    EXPECT_LT(Compress(text, 1 << 20).size(), text.size() / 2);
}

TEST(GzipMembers, DamageIsReportedNeverDecoded)
{
    const QByteArray good = Compress(PseudoText(600'000, 4), 256 * 1024);
    ASSERT_FALSE(Decode(good, 1000).damaged);
    const qsizetype firstMemberEnd = Compress(PseudoText(600'000, 4).left(256 * 1024), 256 * 1024).size();

    auto flipped = [&](qsizetype at) { QByteArray b = good; b[at] = static_cast<char>(b[at] ^ 0x10); return b; };
    struct Case { QByteArray stream; const char* why; };
    const Case cases[] = {
        {QByteArray(), "no member at all"},
        {good.left(1), "cut inside the first header"},
        {good.left(firstMemberEnd - 4), "cut inside the first trailer"},
        {good.left(good.size() - 1), "last member cut by one byte"},
        {good.left(firstMemberEnd + 5), "cut inside the second member's header"},
        {flipped(firstMemberEnd - 8), "first member's CRC-32 altered"},
        {flipped(firstMemberEnd - 2), "first member's length altered"},
        {flipped(good.size() / 2), "a bit flipped inside compressed data"},
        {good + QByteArray(1, '\0'), "a zero byte after the last member"},
        {good + QByteArray("junk"), "junk after the last member"},
        {good + good.left(10), "a header with nothing after it"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Decode(c.stream, 4096).damaged) << c.why;
}

TEST(GzipMembers, MemberLargerThanTheFormatAllowsIsDamaged)
{
    const QByteArray big(static_cast<qsizetype>(kMaxMemberContent) + 1, 'x');
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    QByteArray stream(static_cast<qsizetype>(libdeflate_gzip_compress_bound(c, big.size())), Qt::Uninitialized);
    stream.resize(static_cast<qsizetype>(
        libdeflate_gzip_compress(c, big.constData(), big.size(), stream.data(), stream.size())));
    libdeflate_free_compressor(c);
    EXPECT_TRUE(Decode(stream, 1 << 20).damaged);
}
