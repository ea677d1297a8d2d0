// The compressed form: members of any piece size decode, and every kind of
// damage is caught rather than decoded into wrong bytes.
#include "jobs/GzipMembers.h"
#include "tests/JobTestSupport.h"
#include "tests/ReaderRounds.h"

#include <libdeflate.h>

#include <gtest/gtest.h>


using namespace coffrix;
using namespace coffrix::test;

namespace {

// Cuts the source into pieceSize pieces and compresses each one as its own member, all
// concatenated. The do-while makes an empty source still yield one member. For example, 3,000,000
// bytes in 262,144-byte pieces give 12 members, the last holding 116,416 bytes.
QByteArray Compress(const QByteArray& source, qsizetype pieceSize)
{
    QByteArray stream;
    qsizetype offset = 0;
    do {
        Bytes member;
        CompressMember(Span(source.mid(offset, pieceSize)), member);
        stream.append(reinterpret_cast<const char*>(member.data()), static_cast<qsizetype>(member.size()));
        offset += pieceSize;
    } while (offset < source.size());
    return stream;
}

// damaged is set when the reader reports damage, or when it stops in a way no test expects;
// members counts every member handed to take, and sized counts only those handed out by their CS
// value.
struct Decoded {
    bool damaged = false;
    QByteArray content;
    int members = 0;
    int sized = 0;  // members decoded as handed out by their sizes
};

// Decodes a stream fed in chunks of `feedSize`, as the job's decoder does:
// with `inFlight` > 0, members that give their sizes are handed out up to
// that many at a time and decoded when settled, as workers would.
Decoded Decode(const QByteArray& stream, qsizetype feedSize, std::size_t inFlight = 0)
{
    GzipMemberReader reader;
    MemberBuffer buffer;
    // Static and sized for the largest member content, so it is allocated once and shared by every
    // call.
    static std::vector<std::uint8_t> out(kMaxMemberContent);
    Decoded result;
    // Appends each member's content in the order the reader gives it, so content can be compared
    // with the whole source.
    const auto take = [&](const std::uint8_t* content, std::size_t size, bool sized) {
        result.content.append(reinterpret_cast<const char*>(content), static_cast<qsizetype>(size));
        ++result.members;
        result.sized += sized ? 1 : 0;
    };
    const auto chunk = static_cast<std::size_t>(feedSize);
    // End and Damaged are the only endings the tests accept. The other two endings add a failure
    // and come back as damaged with empty content, so the calling test fails as well.
    switch (ReadInRounds(reader, buffer, out.data(), Span(stream), chunk, inFlight, take)) {
    case ReadEnd::End:
        return result;
    case ReadEnd::Damaged:
        result.damaged = true;
        return result;
    case ReadEnd::MissingAtEnd:
        ADD_FAILURE() << "no input can be missing at the end";
        break;
    case ReadEnd::Stuck:
        ADD_FAILURE() << "the reader goes round without getting anywhere";
        break;
    }
    return {true, {}, 0, 0};
}

// One member of the piece carrying the given facts; the default facts give a header with a size
// and no time.
QByteArray Member(const QByteArray& piece, const StreamFacts& facts = {})
{
    Bytes member;
    CompressMember(Span(piece), member, facts);
    return {reinterpret_cast<const char*>(member.data()), static_cast<qsizetype>(member.size())};
}

// Little-endian in `bytes` bytes, lowest byte first. Bytes past the eighth are zero, and higher
// bytes of value are dropped: Le(0x1234, 3) is 34 12 00.
QByteArray Le(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(i < 8 ? value >> (8 * i) : 0);
    return out;
}

// Our member with another CS value (it sits right after XLEN, SI1 SI2 and LEN).
QByteArray WithSize(QByteArray member, quint32 size)
{
    // The 10 fixed header bytes, then XLEN, SI1 SI2 and LEN at two bytes each, put the CS value at
    // offset 16. This holds only for members whose first subfield is CS.
    member.replace(16, 4, Le(size, 4));
    return member;
}

// Our member with another extra field, or none (a null `extra`).
QByteArray WithExtra(const QByteArray& member, const QByteArray& extra)
{
    // XLEN is read from bytes 10 and 11, little-endian. The input must have FEXTRA set, as
    // CompressMember's members do, or these two bytes are not a length.
    const int xlen = static_cast<uchar>(member[10]) | static_cast<uchar>(member[11]) << 8;
    QByteArray out = member.left(10);
    // FLG becomes FEXTRA alone or nothing, which clears any other flag. A null extra drops the
    // field; an empty non-null one keeps FEXTRA with an XLEN of 0.
    out[3] = extra.isNull() ? 0 : 0x04;
    if (!extra.isNull())
        out += Le(static_cast<quint64>(extra.size()), 2) + extra;
    return out + member.mid(12 + xlen);
}

// A subfield laid out as gzip lays it out: two id bytes, a two-byte little-endian length, then the
// data.
QByteArray Subfield(const char* id, const QByteArray& data)
{
    return QByteArray(id, 2) + Le(static_cast<quint64>(data.size()), 2) + data;
}

QByteArray Joined(const std::vector<QByteArray>& members)
{
    QByteArray stream;
    for (const QByteArray& m : members)
        stream += m;
    return stream;
}

QByteArray Flipped(QByteArray bytes, qsizetype at)
{
    // XOR with 0x10 always changes exactly one bit, so the byte never stays as it was.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
}

}  // namespace

TEST(GzipMembers, DecodesStreamsOfAnyPieceSizeFedInAnyChunks)
{
    const QByteArray text = PseudoText(3'000'000, 1);
    // With 3,000,000 bytes, 256 KiB pieces make 12 members and 1 MiB pieces make 3; pieces of 3
    // MiB or 8 MiB hold everything in one. Feeds range from much smaller than a member to larger
    // than the whole stream.
    struct Case { qsizetype piece, feed; int members; };
    const Case cases[] = {
        {256 * 1024, 777, 12},
        {1 << 20, 5'000'000, 3},
        {3 << 20, 65536, 1},          // one member holding everything
        {8 << 20, 1000, 1},           // the largest piece there may be
    };
    for (const auto& c : cases) {
        for (const std::size_t inFlight : {0, 3}) {
            SCOPED_TRACE("piece " + std::to_string(c.piece) + ", in flight " + std::to_string(inFlight));
            const Decoded d = Decode(Compress(text, c.piece), c.feed, inFlight);
            EXPECT_FALSE(d.damaged);
            EXPECT_EQ(d.members, c.members);
            // Sizes are used only when members are handed out, so with inFlight 0 no member counts
            // as sized.
            EXPECT_EQ(d.sized, inFlight ? c.members : 0) << "every member of ours gives its size";
            EXPECT_TRUE(d.content == text);
        }
    }
}

TEST(GzipMembers, MembersInsideStoredDataAreContentNotMembers)
{
    // Random bytes with whole gzip members inside: the pieces are stored, so
    // those members show whole in the stream. They are content all the same.
    QByteArray tricky = RandomBytes(3 << 20, 5);
    const QByteArray embedded = Compress(PseudoText(20000, 6), 1 << 20);
    // Copies of the embedded stream start at offset 1000 and then every 97,000 bytes, for as long
    // as a whole copy fits.
    for (qsizetype at = 1000; at + embedded.size() < tricky.size(); at += 97'000)
        tricky.replace(at, embedded.size(), embedded);
    for (const std::size_t inFlight : {0, 4}) {
        const Decoded d = Decode(Compress(tricky, 256 * 1024), 300'000, inFlight);
        EXPECT_FALSE(d.damaged);
        // 3 MiB in 256 KiB pieces is 12 members, the same as plain random bytes would give, so
        // none of the embedded members was counted.
        EXPECT_EQ(d.members, 12);
        EXPECT_TRUE(d.content == tricky);
    }
}

TEST(GzipMembers, MembersOfOtherWritersDecodeOneAfterAnother)
{
    // Headers with a time and a file name and no sizes, which our writer
    // never makes.
    const QByteArray text = PseudoText(2'000'000, 7);
    QByteArray stream;
    for (qsizetype offset = 0; offset < text.size(); offset += 300'000) {
        // The extra field is removed first, so nothing but the fixed 10 bytes comes before the
        // name.
        QByteArray member = WithExtra(Member(text.mid(offset, 300'000)), QByteArray());
        member[3] = 0x08;                       // FNAME
        member[4] = 0x5e;                       // a modification time
        // The ten bytes are the name and its terminating zero, which FNAME requires, placed right
        // after the fixed header.
        member.insert(10, QByteArray("piece.txt", 10));
        stream += member;
    }
    for (const std::size_t inFlight : {0, 3}) {
        const Decoded d = Decode(stream, 65536, inFlight);
        EXPECT_FALSE(d.damaged);
        // 2,000,000 bytes in 300,000-byte pieces make six full members and a seventh of 200,000
        // bytes.
        EXPECT_EQ(d.members, 7);
        EXPECT_EQ(d.sized, 0);
        EXPECT_TRUE(d.content == text);
    }
}

TEST(GzipMembers, EmptySourceIsOneEmptyMember)
{
    const QByteArray stream = Compress(QByteArray(), 1 << 20);
    for (const std::size_t inFlight : {0, 2}) {
        const Decoded d = Decode(stream, 100, inFlight);
        EXPECT_FALSE(d.damaged);
        EXPECT_EQ(d.members, 1);
        EXPECT_TRUE(d.content.isEmpty());
    }
}

TEST(GzipMembers, IncompressiblePiecesAreStoredAndTextIsCompressed)
{
    const QByteArray noise = RandomBytes(1 << 20, 2);
    const QByteArray stored = Compress(noise, 1 << 20);
    // The stored form may grow by less than 0.2%, which for 1 MiB means less than 2,097 bytes.
    EXPECT_LT(stored.size(), noise.size() + noise.size() / 500) << "stored, at most a little larger";
    EXPECT_TRUE(Decode(stored, 4096).content == noise);

    const QByteArray text = PseudoText(1 << 20, 3);
    EXPECT_LT(Compress(text, 1 << 20).size(), text.size() / 2);
}

TEST(GzipMembers, DamageIsReportedNeverDecoded)
{
    const QByteArray good = Compress(PseudoText(600'000, 4), 256 * 1024);
    ASSERT_FALSE(Decode(good, 1000).damaged);
    // The length of the first member alone, found by compressing the same first piece again. This
    // relies on the same piece compressing to the same bytes each time.
    const qsizetype firstMemberEnd = Compress(PseudoText(600'000, 4).left(256 * 1024), 256 * 1024).size();

    auto flipped = [&](qsizetype at) { QByteArray b = good; b[at] = static_cast<char>(b[at] ^ 0x10); return b; };
    struct Case { QByteArray stream; const char* why; };
    // The gzip trailer is the last eight bytes: CRC-32 first, then ISIZE. So end minus 8 hits the
    // CRC-32 and end minus 2 hits ISIZE. The last case appends only the ten fixed header bytes.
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
        for (const std::size_t inFlight : {0, 3})
            EXPECT_TRUE(Decode(c.stream, 4096, inFlight).damaged) << c.why << ", in flight " << inFlight;
}

TEST(GzipMembers, MemberLargerThanTheFormatAllowsIsDamaged)
{
    const QByteArray big(static_cast<qsizetype>(kMaxMemberContent) + 1, 'x');
    // libdeflate at level 1 writes one plain gzip member whose content is one byte over
    // kMaxMemberContent; the reader must call it damaged instead of decoding it.
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    QByteArray stream(static_cast<qsizetype>(libdeflate_gzip_compress_bound(c, big.size())), Qt::Uninitialized);
    stream.resize(static_cast<qsizetype>(
        libdeflate_gzip_compress(c, big.constData(), big.size(), stream.data(), stream.size())));
    libdeflate_free_compressor(c);
    EXPECT_TRUE(Decode(stream, 1 << 20).damaged);
}

TEST(GzipMembers, OurHeaderRecordsTheMembersSizeAndTheSourcesTime)
{
    // Magic 1f 8b, method 8, FLG with only FEXTRA, zero MTIME, XFL 0 and OS 3.
    const QByteArray fixed = QByteArray::fromHex("1f8b08040000000000" "03");
    // A time before the epoch with the largest nanosecond count, so CT is checked for sign and
    // range.
    const MemberTime time{-86'400 * 365, 999'999'999};
    for (const QByteArray& piece : {PseudoText(100'000, 21), RandomBytes(100'000, 22)}) {
        for (const std::optional<MemberTime>& t : {std::optional<MemberTime>(), std::optional<MemberTime>(time)}) {
            SCOPED_TRACE(t ? "with a time" : "without a time");
            const QByteArray m = Member(piece, {t});
            // XLEN is 8 for CS alone (2 id, 2 length, 4 data) and 24 with CT added (2, 2 and 12
            // more). CS holds the length of the whole member, header and trailer included.
            QByteArray header = fixed + Le(t ? 24 : 8, 2) + "CS" + Le(4, 2) + Le(static_cast<quint64>(m.size()), 4);
            // Negative seconds are written as the 8 bytes of their two's complement.
            if (t)
                header += "CT" + Le(12, 2) + Le(static_cast<quint64>(t->seconds), 8) + Le(t->nanoseconds, 4);
            EXPECT_EQ(m.left(header.size()).toHex(), header.toHex());
            const auto crc = libdeflate_crc32(0, piece.constData(), static_cast<std::size_t>(piece.size()));
            EXPECT_EQ(m.right(8), Le(crc, 4) + Le(static_cast<quint64>(piece.size()), 4)) << "CRC-32 and ISIZE";

            const std::optional<MemberHeader> read = ReadMemberHeader(Span(m));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->size, static_cast<std::uint32_t>(m.size()));
            EXPECT_EQ(read->facts.time, t);
            std::vector<std::uint8_t> out(static_cast<std::size_t>(piece.size()));
            EXPECT_EQ(DecodeMember(Span(m), out.data(), out.size()), out.size());
        }
    }
}

TEST(GzipMembers, HeaderSubfieldsAreReadByTheirRules)
{
    const QByteArray cs = Subfield("CS", Le(1234, 4));
    const QByteArray ct = Subfield("CT", Le(1'700'000'000, 8) + Le(5, 4));
    const auto header = [](const QByteArray& extra) {
        return QByteArray::fromHex("1f8b08040000000000" "03") + Le(static_cast<quint64>(extra.size()), 2) + extra;
    };
    struct Case {
        const char* why;
        QByteArray bytes;
        std::optional<std::uint32_t> size;
        std::optional<MemberTime> time;
    };
    const MemberTime t{1'700'000'000, 5};
    // The cases show the rules. CS counts only at exactly 4 bytes, and CT only at exactly 12 with
    // nanoseconds below 10^9. The first CS wins, and unknown subfields are skipped. A subfield
    // running past the end, or a stray byte, leaves neither a size nor a time. Every case still
    // yields a header, even bytes that are not gzip.
    const Case cases[] = {
        {"ours", header(cs + ct), 1234, t},
        {"time first", header(ct + cs), 1234, t},
        {"unknown subfields around ours", header(Subfield("Zz", "zzz") + cs + Subfield("Ce", "") + ct), 1234, t},
        {"a size of three bytes is none", header(Subfield("CS", Le(1234, 3)) + ct), {}, t},
        {"a time of eleven bytes is none", header(cs + Subfield("CT", Le(0, 11))), 1234, {}},
        {"10^9 nanoseconds are no time", header(cs + Subfield("CT", Le(1, 8) + Le(1'000'000'000, 4))), 1234, {}},
        {"the first of two sizes", header(cs + Subfield("CS", Le(99, 4))), 1234, {}},
        {"a subfield past the field's end", header(cs + ct + Subfield("Zz", "ab").left(5)), {}, {}},
        {"a stray byte after the subfields", header(cs + ct + "x"), {}, {}},
        {"no extra field", QByteArray::fromHex("1f8b08000000000000030300"), {}, {}},
        {"not gzip", QByteArray("PK\3\4 not a gzip member"), {}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<MemberHeader> read = ReadMemberHeader(Span(c.bytes));
        ASSERT_TRUE(read) << c.why;
        EXPECT_EQ(read->size, c.size) << c.why;
        EXPECT_EQ(read->facts.time, c.time) << c.why;
    }
    // Until the whole extra field is in, nothing can be said.
    const QByteArray ours = header(cs + ct);
    // Our header is 36 bytes (10 fixed, 2 XLEN, 8 CS, 16 CT), so every cut up to 35 must yield
    // nothing.
    for (const qsizetype cut : {0, 3, 11, 12, 20, 35})
        EXPECT_FALSE(ReadMemberHeader(Span(ours.left(cut)))) << "cut at " << cut;
}

TEST(GzipMembers, SizesAreHintsNeverTrustedPastTheMembersOwnEnd)
{
    // Five members, one of them stored noise holding a whole member of ours
    // that a wrong size can point at.
    const QByteArray hidden = Member(PseudoText(3000, 23));
    QByteArray noise = RandomBytes(150'000, 24);
    noise.replace(1000, hidden.size(), hidden);
    const QByteArray pieces[] = {PseudoText(100'000, 25), noise, PseudoText(100'000, 26),
                                 PseudoText(100'000, 27), PseudoText(37'000, 28)};
    QByteArray source;
    std::vector<QByteArray> ours;
    for (const QByteArray& piece : pieces) {
        // Only the first member carries a time, so its header is longer; its CS still sits at
        // offset 16 because CS is written before CT.
        ours.push_back(Member(piece, ours.empty() ? StreamFacts{MemberTime{1, 2}} : StreamFacts{}));
        source += piece;
    }
    const qsizetype hiddenAt = ours[1].indexOf(hidden);
    ASSERT_GT(hiddenAt, 0) << "the noise is stored, the hidden member shows whole";
    // size(m) is the length of member m, and rest(m) is the length from member m to the end of the
    // stream.
    const auto size = [&](int m) { return static_cast<quint32>(ours[static_cast<std::size_t>(m)].size()); };
    const auto rest = [&](int m) {
        quint32 total = 0;
        for (std::size_t i = static_cast<std::size_t>(m); i < ours.size(); ++i)
            total += static_cast<quint32>(ours[i].size());
        return total;
    };
    using Edit = std::function<void(std::vector<QByteArray>&)>;
    struct Case {
        const char* why;
        Edit edit;
        bool damaged;
    };
    // The first fifteen cases must decode to the source whatever their sizes say; the last seven
    // keep their sizes right but break the member itself, and must be damage. size(0) + hiddenAt
    // points exactly at the member hidden in member 1's stored noise. In the running-past case, CS
    // matches the grown member (its extra field is 14 bytes, 6 more than before), but the cut Zz
    // subfield makes that CS unusable.
    const Case cases[] = {
        {"members as we write them", [](auto&) {}, false},
        {"members without sizes", [](auto& m) { for (auto& x : m) x = WithExtra(x, QByteArray()); }, false},
        {"sizes in some members, an empty extra field in one",
         [](auto& m) { m[1] = WithExtra(m[1], QByteArray()); m[3] = WithExtra(m[3], ""); }, false},
        {"a size one byte short", [&](auto& m) { m[1] = WithSize(m[1], size(1) - 1); }, false},
        {"a size one byte long", [&](auto& m) { m[2] = WithSize(m[2], size(2) + 1); }, false},
        {"a size of zero", [](auto& m) { m[2] = WithSize(m[2], 0); }, false},
        {"a size past the end of the stream", [&](auto& m) { m[3] = WithSize(m[3], rest(3) + 1); }, false},
        {"a last size past the end", [&](auto& m) { m[4] = WithSize(m[4], size(4) + 100); }, false},
        {"one size for two members", [&](auto& m) { m[2] = WithSize(m[2], size(2) + size(3)); }, false},
        {"one size for the whole stream", [&](auto& m) { m[0] = WithSize(m[0], rest(0)); }, false},
        {"the largest size there is", [](auto& m) { m[1] = WithSize(m[1], 0xffffffff); }, false},
        {"a size pointing at a member hidden in stored data",
         [&](auto& m) { m[0] = WithSize(m[0], size(0) + static_cast<quint32>(hiddenAt)); }, false},
        {"a size of three bytes",
         [&](auto& m) { m[2] = WithExtra(m[2], Subfield("CS", Le(size(2), 4).left(3))); }, false},
        {"a size of eight bytes", [&](auto& m) { m[2] = WithExtra(m[2], Subfield("CS", Le(size(2) + 4 + 12, 8))); },
         false},
        {"a subfield running past the extra field",
         [&](auto& m) { m[1] = WithExtra(m[1], Subfield("CS", Le(size(1) + 6, 4)) + Subfield("Zz", "abc").left(6)); },
         false},
        {"a right size and a wrong CRC-32", [&](auto& m) { m[1] = Flipped(m[1], size(1) - 8); }, true},
        {"a right size and a wrong ISIZE", [&](auto& m) { m[3] = Flipped(m[3], size(3) - 2); }, true},
        {"a right size and a flipped bit in the data", [&](auto& m) { m[2] = Flipped(m[2], size(2) / 2); }, true},
        {"a right size and the stream cut inside the member", [](auto& m) { m[4].chop(5); }, true},
        {"a right size and junk after the last member", [](auto& m) { m.push_back("junk"); }, true},
        {"a header and a trailer with nothing between",
         [](auto& m) { m.push_back(WithSize(m[2].left(20) + QByteArray(8, '\0'), 28)); }, true},
        {"an extra field longer than the member",
         [](auto& m) { m[4] = WithExtra(m[4], QByteArray(60'000, 'x')).left(40'000); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<QByteArray> members = ours;
        c.edit(members);
        const QByteArray stream = Joined(members);
        // Each case runs with no handing out, then one member and four members in flight, and with
        // feeds both smaller and larger than a member.
        for (const std::size_t inFlight : {0, 1, 4}) {
            for (const qsizetype feed : {777, 200'000}) {
                const Decoded d = Decode(stream, feed, inFlight);
                EXPECT_EQ(d.damaged, c.damaged) << "in flight " << inFlight << ", fed " << feed;
                if (!c.damaged) {
                    EXPECT_TRUE(d.content == source) << "in flight " << inFlight << ", fed " << feed;
                }
            }
        }
        // The job's decoder, with its workers.
        for (const int threads : {1, 2}) {
            Folder folder;
            folder.Write("f.vlt", MakeVlt(stream));
            JobOptions options;
            options.threads = threads;
            const JobOutcome outcome = Decrypt(folder.Path("f.vlt"), kPassword, options);
            // On damage the folder must still hold only the .vlt, with no partial output left
            // beside it.
            if (c.damaged) {
                EXPECT_EQ(outcome.status, JobStatus::Damaged) << Said(outcome);
                EXPECT_EQ(folder.Entries(), QStringList{"f.vlt"});
            } else {
                ASSERT_TRUE(outcome.Succeeded()) << Said(outcome);
                EXPECT_TRUE(folder.Read("f") == source) << threads << " threads";
            }
        }
    }
}
