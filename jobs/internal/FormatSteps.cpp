/*
 * Maps a FileFormat to the job's per-format steps, and fails a job whose password does not open
 * its chosen file.
 */
#include "jobs/internal/FormatSteps.h"

namespace coffrix {

std::unique_ptr<FormatSteps> StepsFor(FileFormat format)
{
    switch (format) {
    case FileFormat::Strong:
        return StrongSteps();
    case FileFormat::Classic:
        return ClassicSteps();
    }
    return nullptr;  // not reached: every value is answered above
}

bool WrongPassword(Job& job)
{
    // Fail always returns false, so callers may return this directly.
    return job.Fail(JobStatus::WrongPassword, job.outcome.chosen, QStringLiteral("the password does not open this file"));
}

}  // namespace coffrix
