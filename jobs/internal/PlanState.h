// What a JobPlan holds: the opened folders and file, and what the look saw.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/JobPlan.h"
#include "jobs/internal/FolderSource.h"
#include "jobs/internal/SafeFiles.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace coffrix {

struct PlanState {
    JobMode mode = JobMode::Encrypt;
    JobPlaces places;
    JobOutcome look;
    QByteArray chosenFolderPath;
    Folder chosenFolder;
    QByteArray chosenName;
    SourceFile chosen;                      // unless reading standard input or a folder
    bool chosenIsFolder = false;            // encrypting a folder: its tree is read instead
    std::unique_ptr<FolderSource> folder;   // and is opened here, unless the plan is released
    FolderSurvey survey;                    // what the look's walk of it found
    FileKey folderKey;                      // which folder the look saw
    QByteArray outputFolderPath;
    std::unique_ptr<Folder> outputFolder;   // when the output goes elsewhere
    QByteArray outputName;
    bool outputExists = false;
    std::vector<std::uint8_t> header;       // decryption: the file's first bytes
    StrongHeader strong;                    // and what they say of a strong file

    // What the look saw, for comparing plans and for a plan opened again.
    FileKey chosenFolderKey;
    FileKey outputFolderKey;
    FileKey existingOutput;                 // the file holding the output's name, if outputExists
    bool chosenFoldsCase = false;           // the chosen file's folder takes names as the same in any case
    bool outputFoldsCase = false;           // and the output's
    bool released = false;                  // the descriptors are let go until the job opens them again

    bool ReadsStream() const { return places.fromStandardInput; }
    bool WritesStream() const { return places.toStandardOutput; }
    Folder& OutFolder() { return outputFolder ? *outputFolder : chosenFolder; }
    // From here on, every file-system call meets these faults (a job's).
    void UseFaults(FileFaults* faults);
};

// Opens and looks, meeting `faults` from the first call on; a strong file
// may ask at most `mostCost` for its key.
void OpenPlan(PlanState& state, JobMode mode, const QByteArray& path, const JobPlaces& places, FileFaults* faults,
              const StrongCost& mostCost);

// A file to encrypt must have no other name: removing this one would
// leave its bytes in the clear under the others.
inline OtherNames OtherNamesFor(JobMode mode)
{
    return mode == JobMode::Encrypt ? OtherNames::Refused : OtherNames::Allowed;
}

// What `holds` the output's name, as a job or a look sees it: nothing, or
// a plain file where one may be (a job that may replace it, or a look that
// leaves the question to the caller), or a refusal.
std::optional<FileError> OutputRefusal(NameHolds holds, const Folder& folder, const QByteArray& name,
                                       bool fileMayBeThere);

// Lets go of a plan's descriptors, keeping what its look saw.
void ReleasePlan(PlanState& state);

// Whether a plan still holds what its look saw, as its job begins: a
// released plan opens its folders and file again (meeting `faults`) and
// must find the very ones the look saw; a plan that kept them must find
// its file unchanged. Otherwise the failure the job ends with at once
// (ChangedSinceLook, or why they could not be opened).
bool StillAsLooked(PlanState& state, FileFaults* faults, FileError& error);

// Whether two names in folders `a` and `b` name one entry, as the file
// system compares names.
bool SameEntry(const FileKey& a, const QByteArray& aName, const FileKey& b, const QByteArray& bName, bool foldsCase);

}  // namespace coffrix
