// One password, in the form each format of a run's files needs: what the
// windows and the command line both hand the jobs.
#include "ui/PasswordRule.h"

#include <algorithm>

namespace coffrix {

std::optional<PasswordForms> FormsFor(const std::vector<FileFormat>& formats, const RuledFn& ruled,
                                      QString& problem)
{
    // The widest rule is tried first, and only its failure fills `problem`: with formats {classic,
    // strong}, a password too long for classic still passes here under strong.
    const FileFormat rule = RuleFor(formats);
    std::optional<SecretBytes> first = ruled(rule, problem);
    if (!first)
        return std::nullopt;
    PasswordForms forms;
    forms.emplace_back(rule, std::move(*first));
    // Walks kFileFormats, not `formats`, so each other format gets at most one form, in
    // kFileFormats order, even when `formats` names it twice.
    for (const FileFormat format : kFileFormats) {
        if (format == rule || std::find(formats.begin(), formats.end(), format) == formats.end())
            continue;
        // A rule the password breaks here is no error: that format simply gets no form.
        QString ignored;
        if (std::optional<SecretBytes> other = ruled(format, ignored))
            forms.emplace_back(format, std::move(*other));
    }
    return forms;
}

JobPassword JobPasswordOf(PasswordForms forms, Random& random)
{
    JobPassword password;
    // Each form's bytes are moved into the job password, so `forms` holds none afterwards.
    for (auto& [format, bytes] : forms)
        password.Add(format, std::move(bytes), random);
    return password;
}

std::optional<JobPassword> JobPasswordFromUtf8(std::span<const std::uint8_t> bytes,
                                               const std::vector<FileFormat>& formats, Random& random,
                                               QString& problem, PasswordUse use)
{
    std::optional<PasswordForms> forms = FormsFor(
        formats,
        [&](FileFormat format, QString& why) { return PasswordFromUtf8(format, bytes, why, use); }, problem);
    if (!forms)
        return std::nullopt;
    return JobPasswordOf(std::move(*forms), random);
}

}  // namespace coffrix
