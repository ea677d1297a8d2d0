#include "jobs/GzipMembers.h"

#include "jobs/internal/GzipCodec.h"

#include <algorithm>
#include <cstring>

namespace coffrix {

void GzipMemberReader::Append(Bytes&& input)
{
    if (input.empty())
        return;
    held_ += input.size();
    chunks_.push_back(std::move(input));
}

void GzipMemberReader::Append(std::span<const std::uint8_t> input)
{
    // Small inputs join the last buffer, so that many of them do not make
    // many buffers to walk through.
    if (!chunks_.empty() && chunks_.back().size() + input.size() <= kJoined) {
        chunks_.back().insert(chunks_.back().end(), input.begin(), input.end());
        held_ += input.size();
        return;
    }
    Append(Bytes(input.begin(), input.end()));
}

std::optional<Bytes> GzipMemberReader::TakeSpent()
{
    if (spent_.empty())
        return std::nullopt;
    Bytes input = std::move(spent_.back());
    spent_.pop_back();
    return input;
}

void GzipMemberReader::Release(Bytes&& input)
{
    if (spent_.size() < kSpentKept)
        spent_.push_back(std::move(input));
}

void GzipMemberReader::Gather(std::size_t offset, std::size_t n, Bytes& out) const
{
    const std::size_t inLine = line_.size() - lineAt_;
    if (offset < inLine) {
        const std::size_t k = std::min(n, inLine - offset);
        const auto from = line_.begin() + static_cast<std::ptrdiff_t>(lineAt_ + offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(k));
        n -= k;
        offset = 0;
    } else {
        offset -= inLine;
    }
    offset += chunkAt_;
    for (auto chunk = chunks_.begin(); n > 0; ++chunk) {
        if (offset >= chunk->size()) {
            offset -= chunk->size();
            continue;
        }
        const std::size_t k = std::min(n, chunk->size() - offset);
        const auto from = chunk->begin() + static_cast<std::ptrdiff_t>(offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(k));
        n -= k;
        offset = 0;
    }
}

void GzipMemberReader::Skip(std::size_t n)
{
    held_ -= n;
    consumed_ += static_cast<std::int64_t>(n);
    const std::size_t fromLine = std::min(n, line_.size() - lineAt_);
    lineAt_ += fromLine;
    n -= fromLine;
    if (lineAt_ == line_.size()) {
        line_.clear();
        lineAt_ = 0;
    }
    while (n > 0) {
        Bytes& chunk = chunks_.front();
        const std::size_t k = std::min(n, chunk.size() - chunkAt_);
        chunkAt_ += k;
        n -= k;
        if (chunkAt_ == chunk.size()) {
            Release(std::move(chunk));
            chunks_.pop_front();
            chunkAt_ = 0;
        }
    }
}

void GzipMemberReader::Linearise()
{
    if (chunks_.empty())
        return;
    // Room for two of the largest members means the line never regrows.
    // The bytes read are dropped once they outnumber those still held,
    // which moves each byte at most once and keeps the touched part small.
    if (line_.capacity() == 0)
        line_.reserve(2 * kMaxMemberInput);
    const std::size_t inLine = line_.size() - lineAt_;
    if (lineAt_ > 0 && (lineAt_ >= inLine || line_.size() + (held_ - inLine) > line_.capacity())) {
        line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(lineAt_));
        lineAt_ = 0;
    }
    for (Bytes& chunk : chunks_) {
        line_.insert(line_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(chunkAt_), chunk.end());
        chunkAt_ = 0;
        Release(std::move(chunk));
    }
    chunks_.clear();
}

void GzipMemberReader::Reset()
{
    line_.clear();
    lineAt_ = 0;
    chunks_.clear();
    chunkAt_ = 0;
    held_ = 0;
    handed_.clear();
    ahead_ = 0;
    rejected_ = false;
    nextTry_ = kFirstTry;
    contentSize_ = 0;
    contentCrc_ = 0;
    consumed_ = 0;
    members_ = 0;
    firstHeaderSeen_ = false;
    facts_ = {};
    problem_ = "";
}

void GzipMemberReader::SawHeader(const MemberHeader& header, std::size_t at)
{
    // Only the first member's facts count; `at` is measured from the read
    // position.
    if (!firstHeaderSeen_ && consumed_ == 0 && at == 0) {
        firstHeaderSeen_ = true;
        facts_ = header.facts;
    }
}

GzipMemberReader::Sized GzipMemberReader::HandOut(bool inputEnded, Bytes& member)
{
    // The fixed header, then with it the extra field it announces.
    const std::size_t rest = held_ - ahead_;
    header_.clear();
    Gather(ahead_, std::min(rest, kFixedHeader), header_);
    std::optional<MemberHeader> header = ReadMemberHeader(header_);
    if (!header && header_.size() == kFixedHeader) {
        const std::size_t length = kFixedHeader + GetLe(&header_[10], 2);
        header_.clear();
        Gather(ahead_, std::min(rest, length), header_);
        header = ReadMemberHeader(header_);
    }
    if (!header)
        return inputEnded ? Sized::None : Sized::NeedInput;
    SawHeader(*header, ahead_);
    // A size that cannot be the member's, or that would hold too much ahead
    // of the read position, is not followed; a size past the end of the
    // stream shows once the input is complete.
    if (!header->size || (rejected_ && ahead_ == 0))
        return Sized::None;
    const std::size_t size = *header->size;
    if (size <= header->length + kTrailer || size > kMaxMemberInput || (ahead_ > 0 && ahead_ + size > kMaxAhead))
        return Sized::None;
    if (rest < size)
        return inputEnded ? Sized::None : Sized::NeedInput;
    member.clear();
    Gather(ahead_, size, member);
    handed_.push_back(size);
    ahead_ += size;
    return Sized::Member;
}

void GzipMemberReader::Accept()
{
    const std::size_t size = handed_.front();
    handed_.pop_front();
    ahead_ -= size;
    Skip(size);
    ++members_;
    nextTry_ = kFirstTry;
}

void GzipMemberReader::Reject()
{
    handed_.clear();
    ahead_ = 0;
    rejected_ = true;
}

GzipMemberReader::Step GzipMemberReader::Next(bool inputEnded, MemberBuffer& out)
{
    if (!handed_.empty())
        throw std::logic_error("members were decoded out of turn");
    contentSize_ = 0;
    const std::size_t available = held_;
    if (available == 0) {
        if (!inputEnded)
            return Step::NeedInput;
        if (members_ == 0) {
            problem_ = "the compressed data is empty";
            return Step::Damaged;
        }
        return Step::End;
    }
    // A member is tried once a little more than a piece of ours is at hand,
    // then again each time the input has doubled: a failure may only mean
    // the member goes on beyond the input, until the largest member there
    // can be is held or the input is complete.
    if (!inputEnded && available < std::min(nextTry_, kMaxMemberInput))
        return Step::NeedInput;

    if (!out)
        out = NewMemberBuffer();
    Linearise();
    const std::uint8_t* in = line_.data() + lineAt_;
    std::size_t inUsed = 0, outUsed = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        ThreadDecompressor(), in, available, out.get(), kMaxMemberContent, &inUsed, &outUsed);
    switch (result) {
    case LIBDEFLATE_SUCCESS: {
        nextTry_ = kFirstTry;
        const std::span<const std::uint8_t> member(in, inUsed);
        if (const std::optional<MemberHeader> header = ReadMemberHeader(member))
            SawHeader(*header, 0);
        contentCrc_ = TrailerCrc(member);
        rejected_ = false;
        Skip(inUsed);
        contentSize_ = outUsed;
        ++members_;
        return Step::Member;
    }
    default:
        // Any failure may only mean that the member goes on beyond the
        // input at hand: decoding past its end reads noise, which can as
        // well fill the output as break the stream. Only once the largest
        // member there can be is held, or the input is complete, is it final.
        if (!inputEnded && available < kMaxMemberInput) {
            nextTry_ = 2 * available;
            return Step::NeedInput;
        }
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
            problem_ = "a compressed member is larger than the format allows";
            return Step::Damaged;
        }
        // A cut-off member, a bad checksum and stray bytes after the last
        // member all look the same from here: the next member won't decode.
        problem_ = "the compressed data is corrupt or truncated";
        return Step::Damaged;
    }
}

}  // namespace coffrix
