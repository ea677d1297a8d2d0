// What a JobPlan holds: the opened folders and file, and what the look saw.
#pragma once

#include "cipher/StrongCipher.h"
#include "jobs/JobPlan.h"
#include "jobs/internal/SafeFiles.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace coffrix {

struct PlanState {
    JobMode mode = JobMode::Encrypt;
    JobPlaces places;
    JobOutcome look;
    Folder chosenFolder;
    QByteArray chosenName;
    SourceFile chosen;                      // unless reading standard input
    std::unique_ptr<Folder> outputFolder;   // when the output goes elsewhere
    QByteArray outputName;
    bool outputExists = false;
    std::vector<std::uint8_t> header;       // decryption: the file's first bytes
    StrongHeader strong;                    // and what they say of a strong file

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

}  // namespace coffrix
