// What a job does differently by the format of the .vlt it writes or
// reads: the header, the payload's protection, and opening a written or
// chosen file as a reader would. Everything else -- the plan, compressing,
// decoding members, the check against the source's pieces, putting the
// output in place -- is the same for every format (FileJobs.cpp).
//
// One object per job, made by StepsFor, which switches over FileFormat:
// a new format does not build until it has steps of its own. An object
// may keep what a step leaves for the next (a check's own generator).
#pragma once

#include "jobs/FormatTraits.h"
#include "jobs/VltFormat.h"
#include "jobs/internal/DecryptStages.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/PayloadTransform.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace coffrix {

struct PlanState;

class FormatSteps {
public:
    virtual ~FormatSteps() = default;

    // Encryption, before the source is read: the new file's header, with
    // the keys its payload is protected under made ready. False once the
    // job has failed.
    virtual bool NewHeader(Job& job, const PlanState& plan, Bytes& header) = 0;
    // Encryption: the `plainSize` bytes of compressed form that `read`
    // gives from offset 0, protected, handed to `write` in file order.
    virtual bool WritePayload(Job& job, const ReadFn& read, std::int64_t plainSize, const ChunkFn& write) = 0;
    // Encryption's check: the header of the written file of `fileSize`
    // bytes that `read` gives, opened as a reader would, and its compressed
    // form, which must be `plainSize` bytes. Nothing when it does not open
    // or has another length (`problem` says which), or when reading it
    // failed the job (`problem` left null).
    virtual std::optional<PlainSource> WrittenPlain(Job& job, const ReadFn& read, std::int64_t fileSize,
                                                    std::int64_t plainSize, const char*& problem) = 0;

    // Decryption: whether the password opens the header the plan's look
    // read; the job has failed (WrongPassword, or its key could not be
    // had) when not. Leaves the job in its Decrypting stage.
    virtual bool OpenHeader(Job& job, const PlanState& plan) = 0;
    // Decryption, once the header opened: the compressed form a file of
    // `fileSize` bytes that `read` gives holds, and its size.
    virtual PlainSource Plain(Job& job, const ReadFn& read, std::int64_t fileSize, std::int64_t& plainSize) = 0;
    // Before a byte goes to a stream, which cannot take it back: the whole
    // payload opened once and let go; `source` (from Plain) is ready to
    // give the payload again from its start afterwards.
    virtual bool VerifyWhole(Job& job, const ReadFn& read, std::int64_t fileSize, const PlainSource& source,
                             std::int64_t plainSize) = 0;

    // The compressed form the payload holds: a new file's once NewHeader
    // made its header, a chosen file's once OpenHeader opened it.
    virtual CompressedForm Compressed() const = 0;
};

std::unique_ptr<FormatSteps> StepsFor(FileFormat format);

// Fails the job: the password does not open the chosen file.
bool WrongPassword(Job& job);

std::unique_ptr<FormatSteps> StrongSteps();
std::unique_ptr<FormatSteps> ClassicSteps();

}  // namespace coffrix
