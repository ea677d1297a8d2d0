/*
 * Holds one constant row per format and answers lookups on them. TraitsOf maps a FileFormat to its
 * row, and NewFileForm asks StrongForm for the version of a strong file but uses the row for any
 * other format. FormatNamed scans kFileFormats for a row whose name matches.
 */
#include "jobs/FormatTraits.h"

#include "cipher/CipherState.h"
#include "cipher/StrongCipher.h"

namespace coffrix {
namespace {

constexpr FormatTraits kStrong{
    .format = FileFormat::Strong,
    .name = "strong",
    .passwordForm = PasswordForm::Text,
    .characters = PasswordCharacters::Unicode,
    .longestPassword = 128,
    .headerSize = static_cast<std::int64_t>(kStrongHeaderSize),
    .protection = PayloadProtection::SealedChunks,
    .compressed = CompressedForm::ZstdFrames,
    .weak = false,
    .takesSeeds = false,
    .firstEncryptStage = JobStage::PreparingKey,
    .firstDecryptStage = JobStage::CheckingPassword,
};

constexpr FormatTraits kClassic{
    .format = FileFormat::Classic,
    .name = "classic",
    .passwordForm = PasswordForm::KeyTable,
    .characters = PasswordCharacters::PrintableLatin1,
    .longestPassword = 40,
    .headerSize = kHeaderSize,
    .protection = PayloadProtection::BlockTransform,
    .compressed = CompressedForm::GzipMembers,
    .weak = true,
    .takesSeeds = true,
    .firstEncryptStage = JobStage::Compressing,
    .firstDecryptStage = JobStage::Decrypting,
};

}  // namespace

const FormatTraits& TraitsOf(FileFormat format)
{
    switch (format) {
    case FileFormat::Strong:
        return kStrong;
    case FileFormat::Classic:
        return kClassic;
    }
    return kStrong;  // not reached: every value is answered above
}

CompressedForm StrongForm(std::uint8_t version)
{
    // Only version 1 gives gzip members; every other value, 0 included, gives zstd frames.
    return version == 1 ? CompressedForm::GzipMembers : CompressedForm::ZstdFrames;
}

CompressedForm NewFileForm(FileFormat format, std::uint8_t strongVersion)
{
    // The version is read only for Strong: Classic with strongVersion 1 still gives its row's
    // GzipMembers.
    return format == FileFormat::Strong ? StrongForm(strongVersion) : TraitsOf(format).compressed;
}

std::optional<FileFormat> FormatNamed(std::string_view name)
{
    // Scans in kFileFormats order with an exact, case-sensitive comparison, so "classic" gives
    // Classic while "Classic" or "" give nullopt.
    for (const FileFormat format : kFileFormats)
        if (TraitsOf(format).name == name)
            return format;
    return std::nullopt;
}

}  // namespace coffrix
