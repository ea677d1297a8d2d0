// What each of the project's programs does first, before it opens a file or
// starts a thread.
#pragma once

namespace coffrix {

// - A standard descriptor (0, 1 or 2) that the program was started without
//   gets /dev/null, so that no file a job opens takes its number and
//   receives what was meant for a terminal.
// - The process can no longer be dumped or traced by its own user: no core
//   file, no ptrace, no /proc/PID/mem. It holds passwords and keys.
// - The soft limit of open files is raised to the hard one.
// - A file size limit, or a pipe whose reader went away, fails a write with
//   an error the job reports, rather than killing the program in the middle
//   of it.
void SetUpProcess();

}  // namespace coffrix
