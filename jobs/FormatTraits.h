// What each .vlt format needs, in one row per format: the form a job is
// given of the password, the rule a password for it keeps, the header
// before its payload, how the payload is protected, the compressed form
// inside, its name and where a job on it begins.
//
// The code that differs by format either asks these rows or switches over
// FileFormat with no default (the build refuses a switch that leaves a
// value out), so a new format does not build until every place answers
// for it: TraitsOf here, the job's steps (jobs/internal/FormatSteps.h),
// the password's forms (JobPassword.cpp) and the password rule's wording
// (ui/PasswordRule.cpp).
#pragma once

#include "jobs/JobOptions.h"
#include "jobs/VltFormat.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace coffrix {

// What a job is given of the password for a file of the format.
enum class PasswordForm {
    Text,      // the password itself, NFC in UTF-8; each job derives its file's key from it
    KeyTable,  // keys built from the password's Latin-1 bytes as soon as it is typed
};

// The characters a password for the format may hold, narrowest first.
enum class PasswordCharacters {
    PrintableLatin1,  // each character one byte of the keys
    Unicode,          // any but control characters; a new password only assigned ones
};

// How the payload is protected.
enum class PayloadProtection {
    SealedChunks,     // each chunk sealed under its tag (an AEAD): damage and forgery are found
    BlockTransform,   // blocks transformed in file order: no tag, only the CRC-32 of each member
};

// The compressed form inside the payload.
enum class CompressedForm {
    GzipMembers,  // one gzip member per piece (classic, strong version 1)
    ZstdFrames,   // a facts frame, then one zstd frame per piece (strong version 2)
};

struct FormatTraits {
    FileFormat format;
    std::string_view name;                 // as the command line takes it: --format=NAME
    PasswordForm passwordForm;
    PasswordCharacters characters;
    int longestPassword;                   // characters, counted as the form counts them
    std::int64_t headerSize;               // bytes before the payload
    PayloadProtection protection;
    CompressedForm compressed;             // what a new file's payload holds
    bool weak;                             // the user is warned before a new file is written in it
    bool takesSeeds;                       // a new file's header seals the job's seeds (JobSeeds)
    JobStage firstEncryptStage;            // the stage a job on it begins with
    JobStage firstDecryptStage;
};

inline constexpr int kShortestPassword = 10;

// Every format, the one a new file is written in by default first.
inline constexpr std::array kFileFormats{FileFormat::Strong, FileFormat::Classic};

const FormatTraits& TraitsOf(FileFormat format);

// The compressed form inside a strong file of `version`, the one thing in
// which the versions differ: gzip members in version 1, zstd frames from
// version 2 on.
CompressedForm StrongForm(std::uint8_t version);

// The compressed form a new file is written in: the format's own, but a
// strong file's by the version asked for.
CompressedForm NewFileForm(FileFormat format, std::uint8_t strongVersion);

// The format named `name` on the command line.
std::optional<FileFormat> FormatNamed(std::string_view name);

}  // namespace coffrix
