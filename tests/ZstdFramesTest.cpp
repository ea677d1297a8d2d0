// The compressed form of frames: sources of every size at the edges come
// back whole, the facts come back as written and as the reading rules say,
// and every stream no writer makes is refused, for the reason that applies.
#include "jobs/ZstdFrames.h"
#include "tests/FrameRounds.h"
#include "tests/JobTestSupport.h"

#include <gtest/gtest.h>

using namespace coffrix;
using namespace coffrix::test;

namespace {

// Copies a coffrix::Bytes into a QByteArray so that written frames can be joined to hand-made
// bytes and compared with them.
QByteArray Bytes(const coffrix::Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Writes the low `bytes` bytes of value, least significant first, and drops any higher ones; for
// example, Le(0x0102, 3) gives 02 01 00, and Le(x, 0) gives an empty array.
QByteArray Le(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i));
    return out;
}

// One data frame that holds the whole piece, made by the same CompressFrame a writer uses.
QByteArray Frame(const QByteArray& piece, int level = kFrameLevel)
{
    coffrix::Bytes frame;
    CompressFrame(Span(piece), frame, level);
    return Bytes(frame);
}

// The facts frame a writer puts at the head of a stream; default facts give the frame that carries
// nothing but the kind.
QByteArray Facts(const FrameFacts& facts = {})
{
    coffrix::Bytes frame;
    AppendFactsFrame(facts, frame);
    return Bytes(frame);
}

// The whole form as a writer makes it: the facts, then a frame per piece.
QByteArray Form(const QByteArray& source, qsizetype piece, const FrameFacts& facts = {}, int level = kFrameLevel)
{
    // The do-while gives an empty source one frame with empty content. A source of 2.5 pieces
    // gives frames at 0, piece and 2*piece, so three frames.
    QByteArray form = Facts(facts);
    qsizetype at = 0;
    do {
        form += Frame(source.mid(at, piece), level);
        at += piece;
    } while (at < source.size());
    return form;
}

QByteArray Record(const char* id, const QByteArray& data)
{
    // A facts record is a two-byte id, a two-byte little-endian length, then the data; for
    // example, Record("CK", "\x01") gives 'C' 'K' 01 00 01.
    return QByteArray(id, 2) + Le(static_cast<quint64>(data.size()), 2) + data;
}

QByteArray Skippable(quint32 magic, const QByteArray& content, std::optional<quint32> length = {})
{
    // A skippable frame is a four-byte magic, a four-byte length, then the content. Passing
    // `length` lets a case state a length that disagrees with the content, as the record-past-end
    // cases need.
    return Le(magic, 4) + Le(length.value_or(static_cast<quint32>(content.size())), 4) + content;
}

QByteArray FactsOf(const QByteArray& records, std::optional<quint32> length = {})
{
    // A facts frame built by hand from raw records, so cases can hold records, orders and lengths
    // that AppendFactsFrame never writes.
    return Skippable(kFactsFrameMagic, records, length);
}

QByteArray Time(qint64 seconds, quint32 nanoseconds)
{
    // Seconds as eight little-endian bytes, with negative values in two's complement, then four
    // bytes of nanoseconds: twelve bytes in all.
    return Le(static_cast<quint64>(seconds), 8) + Le(nanoseconds, 4);
}

// A data frame's header rebuilt with other fields, as another writer, or
// an attacker, would make it (RFC 8878, section 3.1.1.1).
struct Heading {
    // Empty means the header has no content size field at all.
    std::optional<quint64> contentSize;
    // Nonzero adds a four-byte dictionary ID field.
    quint32 dictionaryId = 0;
    bool checksum = true;
    // A nonzero windowLog adds a window descriptor byte and clears the single-segment flag.
    int windowLog = 0;  // 0: a single segment, whose window is the content
};

QByteArray HeaderOf(const Heading& h)
{
    const bool single = h.windowLog == 0;
    int sizeFlag = 0, sizeBytes = 0;
    quint64 stored = h.contentSize.value_or(0);
    // The size field's width follows the content size flag. With the single-segment flag, flag 0
    // means one byte. Flag 1 means two bytes holding size minus 256, flag 2 means four bytes and
    // flag 3 means eight. For example, 300 gives flag 1 with 44 stored, and 300000 gives flag 2.
    if (h.contentSize) {
        if (single && *h.contentSize < 256) {
            sizeBytes = 1;
        } else if (*h.contentSize >= 256 && *h.contentSize < 65536 + 256) {
            sizeFlag = 1, sizeBytes = 2, stored -= 256;
        } else if (*h.contentSize <= 0xFFFFFFFFu) {
            sizeFlag = 2, sizeBytes = 4;
        } else {
            sizeFlag = 3, sizeBytes = 8;
        }
    }
    // Flag value 3 is the one that means a four-byte dictionary ID.
    const int dictFlag = h.dictionaryId ? 3 : 0;
    // Bits 7-6 hold the size flag, bit 5 the single segment, bit 2 the checksum and bits 1-0 the
    // dictionary flag. For example, {300000} gives 2<<6 | 0x20 | 0x04 = 0xA4.
    const auto descriptor = static_cast<char>(sizeFlag << 6 | (single ? 0x20 : 0) | (h.checksum ? 0x04 : 0) | dictFlag);
    QByteArray header = Le(0xFD2FB528, 4) + descriptor;
    if (!single)
        header += static_cast<char>((h.windowLog - 10) << 3);
    if (dictFlag)
        header += Le(h.dictionaryId, 4);
    // With no size field, Le(stored, 0) adds nothing.
    return header + Le(stored, sizeBytes);
}

// The blocks of a frame made by CompressFrame: after its header, before
// its checksum.
QByteArray BlocksOf(const QByteArray& frame)
{
    // Reads the descriptor back to find where the header ends, inverting the layout HeaderOf
    // writes.
    const auto fhd = static_cast<uchar>(frame[4]);
    const bool single = fhd & 0x20;
    const int sizeFlag = fhd >> 6;
    // Flag 0 gives one byte when single and none otherwise; flags 1-3 give 2, 4 and 8 bytes.
    const int sizeBytes = sizeFlag == 0 ? (single ? 1 : 0) : 1 << sizeFlag;
    const int dictBytes = (fhd & 3) == 3 ? 4 : fhd & 3;
    // Four magic bytes and the descriptor, a window byte unless single, then the dictionary and
    // size fields.
    const int header = 5 + (single ? 0 : 1) + dictBytes + sizeBytes;
    // The last four bytes are dropped as the checksum, which every frame from CompressFrame is
    // taken to carry here.
    return frame.mid(header, frame.size() - header - 4);
}

QByteArray ChecksumOf(const QByteArray& frame)
{
    // The checksum is the four bytes after the last block, so a single flipped bit there must give
    // BadChecksum.
    return frame.right(4);
}

QByteArray Flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

struct Read {
    FramesReading reading;
    QByteArray content;
};

Read ReadForm(const QByteArray& form, std::size_t chunk)
{
    // One buffer, sized for the largest frame content, is made once and shared by every call; each
    // frame is decoded into it before the callback copies it out.
    static std::vector<std::uint8_t> out(kMaxFrameContent);
    ZstdFrameReader reader;
    Read read;
    // ReadFrames feeds the form `chunk` bytes at a time, and the callback appends each frame's
    // content in stream order.
    read.reading = ReadFrames(reader, Span(form), chunk, out.data(), [&](const std::uint8_t* content, std::size_t n) {
        read.content.append(reinterpret_cast<const char*>(content), static_cast<qsizetype>(n));
    });
    // Only a stream read to its end must have been consumed to its last byte; a refusal may stop
    // anywhere.
    if (read.reading.end == FramesReading::End::End) {
        EXPECT_EQ(reader.Consumed(), form.size()) << "a whole stream is its frames";
    }
    return read;
}

}  // namespace

TEST(ZstdFrames, SourcesAtEveryEdgeComeBackWhole)
{
    constexpr qsizetype piece = kFramePieceSize;
    // Three pieces and 17 bytes, so "several pieces" makes four frames, the last one 17 bytes
    // long.
    const QByteArray text = PseudoText(3 * piece + 17, 5);
    struct Case {
        const char* what;
        QByteArray source;
        qsizetype piece;
        int frames;
    };
    // The sizes 65535, 65536 and 65537 sit at the 65536-byte chunk, while piece and piece+1 sit at
    // the frame boundary, where a second frame begins.
    const Case cases[] = {
        {"empty: one frame with empty content", {}, piece, 1},
        {"one byte", "x", piece, 1},
        {"a chunk less a byte", text.left(65535), piece, 1},
        {"a chunk", text.left(65536), piece, 1},
        {"a chunk and a byte", text.left(65537), piece, 1},
        {"a piece", text.left(piece), piece, 1},
        {"a piece and a byte", text.left(piece + 1), piece, 2},
        {"several pieces", text, piece, 4},
        {"noise, stored by zstd", RandomBytes(piece + 3, 2), piece, 2},
        {"the largest piece there may be", PseudoText(kMaxFrameContent, 6), kMaxFrameContent, 1},
        {"the smallest piece a writer may choose", text.left(600'000), 256 * 1024, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray form = Form(c.source, c.piece);
        // The same form, read in two chunk sizes, must give the same content; a size of 777 splits
        // frames at other places than 65536 does.
        for (const std::size_t chunk : {std::size_t{65536}, std::size_t{777}}) {
            const Read read = ReadForm(form, chunk);
            // ASSERT stops this case on a refusal and prints the problem as a number.
            ASSERT_EQ(read.reading.end, FramesReading::End::End) << static_cast<int>(read.reading.problem);
            EXPECT_EQ(read.reading.frames, c.frames);
            EXPECT_TRUE(read.content == c.source) << "chunks of " << chunk;
        }
    }
    // Other levels make other frames that read the same way.
    for (const int level : {1, 2, 5}) {
        const Read read = ReadForm(Form(text, piece, {}, level), 65536);
        EXPECT_EQ(read.reading.end, FramesReading::End::End) << "level " << level;
        EXPECT_TRUE(read.content == text) << "level " << level;
    }
}

TEST(ZstdFrames, FactsComeBackAsWrittenAndAsTheReadingRulesSay)
{
    // Each facts frame needs a data frame after it, since a facts frame alone is refused with
    // NoDataFrame.
    const QByteArray frame = Frame("content");
    const QByteArray ct = Record("CT", Time(1'700'000'000, 123'456'789));
    // A second CT record with other values, to show that only the first valid one counts.
    const QByteArray ctOther = Record("CT", Time(5, 6));
    struct Case {
        const char* what;
        QByteArray facts;
        FrameFacts expected;
    };
    // Records whose ids the reader does not know, "Zz", "Ce" and "QQ" among them, are stepped over
    // by their length, whether that length is 0 or 300.
    const Case cases[] = {
        {"nothing but the kind", Facts(), {}},
        {"a time before 1970, the largest nanoseconds, a folder, the largest size",
         Facts({MemberTime{-86'400, 999'999'999}, ContentKind::FolderArchive, ~std::uint64_t{0}}),
         {MemberTime{-86'400, 999'999'999}, ContentKind::FolderArchive, ~std::uint64_t{0}}},
        {"an empty facts frame", FactsOf({}), {}},
        {"unknown records before, between and after ours",
         FactsOf(Record("Zz", "abc") + ct + Record("Ce", {}) + Record("CK", "\x01") + Record("QQ", QByteArray(300, 'q'))),
         {MemberTime{1'700'000'000, 123'456'789}, ContentKind::FolderArchive, {}}},
        {"two of each kind: the first counts",
         FactsOf(ct + Record("CK", QByteArray(1, '\0')) + Record("CZ", Le(7, 8)) + ctOther + Record("CK", "\x09")
                 + Record("CZ", Le(8, 8))),
         {MemberTime{1'700'000'000, 123'456'789}, ContentKind::File, 7}},
        {"a time of 10^9 nanoseconds is none, so the next one counts",
         FactsOf(Record("CT", Time(1, 1'000'000'000)) + ctOther), {MemberTime{5, 6}, ContentKind::File, {}}},
        {"records of ours with other lengths are not ours",
         FactsOf(Record("CT", Le(1, 8)) + Record("CK", QByteArray(2, '\x07')) + Record("CZ", Le(1, 4))), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Chunks of one byte split every record's id, length and data across separate feeds.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
            const Read read = ReadForm(c.facts + frame, chunk);
            ASSERT_EQ(read.reading.end, FramesReading::End::End) << static_cast<int>(read.reading.problem);
            // Facts are seen even when the facts frame holds no records.
            EXPECT_TRUE(read.reading.factsSeen);
            EXPECT_EQ(read.reading.facts, c.expected);
            EXPECT_EQ(read.content, QByteArray("content"));
        }
    }
}

TEST(ZstdFrames, EveryFormNoWriterMakesIsRefusedForItsReason)
{
    // The piece is large enough to need a four-byte size field, and its blocks are reused under
    // rebuilt headers.
    const QByteArray piece = PseudoText(300'000, 7);
    const QByteArray frame = Frame(piece);
    const QByteArray second = Frame(PseudoText(1000, 8));
    const QByteArray blocks = BlocksOf(frame);
    const QByteArray checksum = ChecksumOf(frame);
    const auto size = static_cast<quint64>(piece.size());
    // A checksum is added only when the rebuilt header says there is one, so that each case
    // differs from a sound frame in the one field it names.
    const auto withHeader = [&](const Heading& h) { return HeaderOf(h) + blocks + (h.checksum ? checksum : ""); };
    // A facts frame naming the piece's size, placed ahead of the data in most cases.
    const QByteArray facts = Facts({MemberTime{1, 2}, ContentKind::File, size});

    // A frame of one empty raw block after another, each three bytes: its
    // end never comes within the most a frame may take.
    QByteArray endless = HeaderOf({0, 0, true, 0}) + QByteArray(kMaxFrameInput + 3, '\0');

    struct Case {
        const char* what;
        QByteArray form;
        FramesProblem problem;
    };
    using P = FramesProblem;
    const Case cases[] = {
        {"an empty stream", {}, P::NoFactsFrame},
        {"a data frame first", frame, P::NoFactsFrame},
        {"the facts frame after the data", frame + facts, P::NoFactsFrame},
        {"another skippable frame in the facts frame's place", Skippable(0x184D2A50, {}) + facts + frame,
         P::NoFactsFrame},
        {"a second facts frame before the data", facts + facts + frame, P::SkippableFrame},
        {"a facts frame between data frames", facts + frame + facts + second, P::SkippableFrame},
        {"another skippable frame after the data", facts + frame + Skippable(0x184D2A5F, "x"), P::SkippableFrame},
        {"the facts frame alone", facts, P::NoDataFrame},
        {"a record past the frame's length", FactsOf(Record("CT", Time(1, 2)), 15), P::FactsRecordPastEnd},
        {"a record's head past the frame's length", FactsOf(Record("CK", QByteArray(1, '\0')) + "CZ", 7) + frame,
         P::FactsRecordPastEnd},
        {"a kind of content this reader does not know", FactsOf(Record("CK", "\x02")) + frame,
         P::UnknownContentKind},
        {"the facts frame cut short", facts.left(facts.size() - 1), P::Truncated},
        {"a frame that says a byte more than it holds", facts + withHeader({size + 1}), P::WrongContent},
        {"a frame that says a byte less than it holds", facts + withHeader({size - 1}), P::WrongContent},
        {"a bad checksum", facts + Flipped(frame, frame.size() - 1), P::BadChecksum},
        {"a dictionary ID", facts + withHeader({size, 7}), P::DictionaryId},
        {"no content size", facts + withHeader({{}, 0, true, 20}), P::NoContentSize},
        {"a content size above 8 MiB", facts + withHeader({kMaxFrameContent + 1}), P::ContentTooLarge},
        {"no checksum", facts + withHeader({size, 0, false}), P::NoChecksum},
        {"a window above 8 MiB", facts + withHeader({size, 0, true, 24}), P::WindowTooLarge},
        {"a byte after the last frame", facts + frame + QByteArray(1, '\0'), P::NotAFrame},
        {"a frame's first bytes after the last frame", facts + frame + second.left(6), P::Truncated},
        {"the last frame cut short", facts + frame + second.left(second.size() - 1), P::Truncated},
        {"a frame longer than any writer makes", facts + endless, P::FrameTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 4093 splits the stream at other places than 65536 does, and the problem must not change
        // with it.
        for (const std::size_t chunk : {std::size_t{65536}, std::size_t{4093}}) {
            const Read read = ReadForm(c.form, chunk);
            ASSERT_EQ(read.reading.end, FramesReading::End::Refused) << "chunks of " << chunk;
            EXPECT_EQ(read.reading.problem, c.problem) << "chunks of " << chunk;
            // Only UnknownContentKind is expected to count as a newer version; every other problem
            // here counts as damage.
            EXPECT_EQ(RefusalOf(read.reading.problem), c.problem == P::UnknownContentKind
                                                           ? FramesRefusal::NewerVersion
                                                           : FramesRefusal::Damaged);
        }
    }
    // The rebuilt header itself is sound: with the fields a writer gives,
    // the frame reads.
    EXPECT_EQ(ReadForm(facts + withHeader({size, 0, true, 20}), 65536).content, piece);
}

TEST(ZstdFrames, DecodeFrameTakesExactlyOneFrameOfTheSizeItIsTold)
{
    // "one frame" is nine bytes, so 9 is the exact content size.
    const QByteArray frame = Frame("one frame");
    std::vector<std::uint8_t> out(kMaxFrameContent);
    // DecodeFrame is told the content size and must get exactly that many bytes.
    EXPECT_EQ(DecodeFrame(Span(frame), out.data(), 9), FramesProblem::None);
    // A content size one less than the frame holds is refused as WrongContent.
    EXPECT_EQ(DecodeFrame(Span(frame), out.data(), 8), FramesProblem::WrongContent);
    // zstd alone would go on through whatever follows the frame.
    EXPECT_EQ(DecodeFrame(Span(frame + Skippable(0x184D2A50, {})), out.data(), 9), FramesProblem::NotAFrame);
    // Two whole frames back to back are refused too: DecodeFrame takes one frame and nothing after
    // it.
    EXPECT_EQ(DecodeFrame(Span(frame + frame), out.data(), 9), FramesProblem::NotAFrame);
    // Losing the last checksum byte gives Truncated, not BadChecksum.
    EXPECT_EQ(DecodeFrame(Span(frame.left(frame.size() - 1)), out.data(), 9), FramesProblem::Truncated);
}

// The example of docs/FORMAT.md, section 12.1, byte for byte.
TEST(ZstdFrames, TheFactsFrameIsLaidOutAsTheFormatShowsIt)
{
    // The facts frame's bytes are fixed: any change in record order, ids or widths breaks this
    // comparison.
    EXPECT_EQ(Facts({MemberTime{1'700'000'000, 123'456'789}, ContentKind::File, 90'000}).toHex(' '),
              QByteArray("5c 2a 4d 18 21 00 00 00 "
                         "43 54 0c 00 00 f1 53 65 00 00 00 00 15 cd 5b 07 "
                         "43 4b 01 00 00 "
                         "43 5a 08 00 90 5f 01 00 00 00 00 00"));
}
