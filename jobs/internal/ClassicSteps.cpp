// The classic format's steps: a header sealed with the job's seeds under
// the password's keys, and blocks transformed in file order from one
// generator run. Nothing authenticates the payload: what finds damage is
// each member's CRC-32.
#include "jobs/internal/FormatSteps.h"

#include "cipher/BlockTransform.h"
#include "cipher/MaskTable.h"
#include "cipher/SealedHeader.h"
#include "jobs/internal/PlanState.h"

namespace coffrix {
namespace {

class Classic final : public FormatSteps {
public:
    bool NewHeader(Job& job, const PlanState& plan, Bytes& header) override
    {
        const std::optional<ByteText> sealed = SealHeader(job.ClassicKeys(), job.seeds);
        if (!sealed)
            return job.Fail(JobStatus::BadSeeds, plan.look.chosen,
                            QStringLiteral("their texts must each fill 15 characters"));
        header.assign(sealed->begin(), sealed->end());
        return true;
    }

    bool WritePayload(Job& job, const ReadFn& read, std::int64_t plainSize, const ChunkFn& write) override
    {
        MaskTables& masks = Masks();
        BuildMaskTable(job.ClassicKeys(), job.seeds, masks, job.random);
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        return TransformPayload(job, read, 0, plainSize, job.ClassicKeys(), masks, job.random,
                                Transform::Encrypt, write);
    }

    // Opened as a reader would: the seeds from the header, the mask tables
    // built anew from them, a generator of its own (kept here while the
    // source is read).
    std::optional<PlainSource> WrittenPlain(Job& job, const ReadFn& read, std::int64_t fileSize,
                                            std::int64_t plainSize, const char*& problem) override
    {
        Bytes header(kHeaderSize);
        FileError error;
        if (!read(0, header, error)) {
            job.Fail(error);
            return std::nullopt;
        }
        JobSeeds seeds;
        if (!CheckHeader(job.ClassicKeys(), ByteText(header.begin(), header.end()), seeds)
            || seeds.Seed1 != job.seeds.Seed1 || seeds.Seed2 != job.seeds.Seed2) {
            problem = "its header did not open";
            return std::nullopt;
        }
        if (fileSize - kPayloadOffset != plainSize) {
            problem = "it is not as long as it should be";
            return std::nullopt;
        }
        check_.emplace();
        BuildMaskTable(job.ClassicKeys(), seeds, *check_->masks, check_->random);
        SeedPayload(job.ClassicKeys(), seeds, check_->random);
        return ClassicPlain(job, read, plainSize, job.ClassicKeys(), *check_->masks, check_->random);
    }

    bool OpenHeader(Job& job, const PlanState& plan) override
    {
        job.progress.Stage(JobStage::Decrypting);
        if (plan.header.size() < static_cast<std::size_t>(kHeaderSize)
            || !CheckHeader(job.ClassicKeys(), ByteText(plan.header.begin(), plan.header.begin() + kHeaderSize),
                            job.seeds))
            return WrongPassword(job);
        return true;
    }

    PlainSource Plain(Job& job, const ReadFn& read, std::int64_t fileSize, std::int64_t& plainSize) override
    {
        MaskTables& masks = Masks();
        BuildMaskTable(job.ClassicKeys(), job.seeds, masks, job.random);
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        plainSize = fileSize - kPayloadOffset;
        return ClassicPlain(job, read, plainSize, job.ClassicKeys(), masks, job.random);
    }

    // With no tag to open, the payload must decode whole, each member to
    // its CRC-32 -- that finds damage and cuts, not a forger. The
    // generator then starts again for the stream.
    bool VerifyWhole(Job& job, const ReadFn&, std::int64_t, const PlainSource& source,
                     std::int64_t plainSize) override
    {
        const MemberFn drop = [](std::span<const std::uint8_t>, std::uint32_t) { return true; };
        if (!DecodePayload(job, source, CompressedForm::GzipMembers, plainSize, drop, Decoding::Verify))
            return false;
        SeedPayload(job.ClassicKeys(), job.seeds, job.random);
        return true;
    }

private:
    // The job's mask tables, made by the step that first needs them, on the
    // job's thread; wiped when the job's steps go.
    std::optional<Secret<MaskTables>> masks_;
    MaskTables& Masks()
    {
        if (!masks_)
            masks_.emplace();
        return **masks_;
    }

    struct Check {
        Secret<MaskTables> masks;
        Random random;
    };
    std::optional<Check> check_;

    CompressedForm Compressed() const override { return CompressedForm::GzipMembers; }
};

}  // namespace

std::unique_ptr<FormatSteps> ClassicSteps()
{
    return std::make_unique<Classic>();
}

}  // namespace coffrix
