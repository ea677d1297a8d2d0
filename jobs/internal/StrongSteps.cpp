// The strong format's steps: a header sealed under a key derived from the
// password with the file's own salt, and chunks sealed under their tags.
#include "jobs/internal/FormatSteps.h"

#include "cipher/StrongCipher.h"
#include "jobs/internal/KeyCost.h"
#include "jobs/internal/PlanState.h"
#include "jobs/internal/StrongPayload.h"

namespace coffrix {
namespace {

// Either NewHeader or OpenHeader must run first: each derives the keys into `job.strongKeys`,
// which every later step dereferences, and each sets `form_`, which Compressed reports and
// WrittenPlain checks against.
class Strong final : public FormatSteps {
public:
    bool NewHeader(Job& job, const PlanState&, Bytes& header) override
    {
        const StrongHeader fields = NewStrongHeader(job.cost, job.strongVersion);
        form_ = StrongForm(fields.version);
        // The keys must exist before the header is sealed, so a failed derivation stops here
        // without touching `header`.
        if (!DeriveKeys(job, JobStage::PreparingKey, fields, nullptr))
            return false;
        const StrongHeaderBytes sealed = SealStrongHeader(fields, *job.strongKeys);
        header.assign(sealed.begin(), sealed.end());
        return true;
    }

    bool WritePayload(Job& job, const ReadFn& read, std::int64_t plainSize, const ChunkFn& write) override
    {
        return SealPayload(job, read, plainSize, *job.strongKeys, write);
    }

    std::optional<PlainSource> WrittenPlain(Job& job, const ReadFn& read, std::int64_t fileSize,
                                            std::int64_t plainSize, const char*& problem) override
    {
        Bytes header(kStrongHeaderSize);
        FileError error;
        // A failed read fails the job, while a header that does not match only sets `problem` and
        // leaves the job's state to the caller.
        if (!read(0, header, error)) {
            job.Fail(error);
            return std::nullopt;
        }
        StrongHeader fields;
        // The written file is refused if its header is not the strong format, if its version gives
        // a different compressed form than the one just written, or if it does not open under the
        // keys in hand.
        if (ReadStrongHeader(header, fields) != StrongRead::Strong || StrongForm(fields.version) != form_
            || !StrongHeaderOpens(header, *job.strongKeys)) {
            problem = "its header did not open";
            return std::nullopt;
        }
        const std::int64_t sealedSize = fileSize - kStrongPayloadOffset;
        // PlainSizeOf gives nothing for a length no writer makes, and nothing never equals
        // `plainSize`, so such a file is reported as the wrong length too.
        if (PlainSizeOf(sealedSize) != plainSize) {
            problem = "it is not as long as it should be";
            return std::nullopt;
        }
        return StrongPlain(job, read, sealedSize, *job.strongKeys, Decoding::Check);
    }

    bool OpenHeader(Job& job, const PlanState& plan) override
    {
        form_ = StrongForm(plan.strong.version);
        if (!DeriveKeys(job, JobStage::CheckingPassword, plan.strong, &job.mostCost))
            return false;
        // The keys derive from any password, so only the header failing to open shows the password
        // is wrong; the stage moves to Decrypting only after it opens.
        if (!StrongHeaderOpens(plan.header, *job.strongKeys))
            return WrongPassword(job);
        job.progress.Stage(JobStage::Decrypting);
        return true;
    }

    PlainSource Plain(Job& job, const ReadFn& read, std::int64_t fileSize, std::int64_t& plainSize) override
    {
        const std::int64_t sealedSize = fileSize - kStrongPayloadOffset;
        // A length no writer makes is refused as the chunks are opened.
        plainSize = PlainSizeOf(sealedSize).value_or(0);
        return StrongPlain(job, read, sealedSize, *job.strongKeys, Decoding::Restore);
    }

    // Every chunk must open under its tag.
    bool VerifyWhole(Job& job, const ReadFn& read, std::int64_t fileSize, const PlainSource&, std::int64_t) override
    {
        return Authenticate(job, read, fileSize - kStrongPayloadOffset, *job.strongKeys);
    }

    CompressedForm Compressed() const override { return form_; }

private:
    // Holds until a header step sets it from the header's version.
    CompressedForm form_ = CompressedForm::GzipMembers;
};

}  // namespace

std::unique_ptr<FormatSteps> StrongSteps()
{
    return std::make_unique<Strong>();
}

}  // namespace coffrix
