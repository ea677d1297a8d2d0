// The output's name and the end of a job, the same for every format: what
// may hold the name, the source's facts carried to the restored file, the
// flush before the check, and the output named in place of the chosen file.
#pragma once

#include "jobs/GzipMembers.h"
#include "jobs/internal/Job.h"
#include "jobs/internal/SafeFiles.h"

namespace coffrix {

struct PlanState;

// The output may replace a plain file, when the caller allows it; nothing
// else. A link is never written through, whatever it points to.
bool CheckOutput(Job& job, PlanState& plan);

// Once the output is checked: the chosen file must still be as it was
// read (else the job fails as SourceChanged, saying `changed`); then the
// output takes its attributes (a stream has none to give: the new file
// stays private), is named, and the chosen file goes if its name still
// holds the very file that was read.
bool PutInPlace(Job& job, NewFile& out, PlanState& plan, const char* changed);

// The same for a folder's checked .vlt: named, never over anything, and
// then the folder's tree removed entry by entry where it is as it was
// read (FolderSource::Remove); what stays is counted in the outcome.
bool PutFolderInPlace(Job& job, NewFile& out, PlanState& plan);

// Removes the chosen file once its output is in place, if its name still
// holds the very file that was read (else the job fails as SourceChanged);
// one already gone is fine, the output holds it.
bool RemoveChosenIfSame(Job& job, PlanState& plan);

// What the stream tells of the source as it was opened; standard input
// tells nothing.
StreamFacts FactsOf(const PlanState& plan);

// Gives a restored file what the stream told of its source; called once
// the last byte is written, so that no write moves its time again.
bool GiveFacts(NewFile& out, const StreamFacts& facts, FileError& error);

// Flushes a written output and drops it from the page cache, so that the
// check reads what the device holds, not what is still in memory.
bool FlushForCheck(Job& job, NewFile& out);

}  // namespace coffrix
