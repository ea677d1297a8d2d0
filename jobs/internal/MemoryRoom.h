// How much memory a job can take now, asked before a strong file's key is
// derived: Argon2id takes all of its memory at once, and a header may ask
// for gigabytes. The system's estimate of what it can give without
// swapping (MemAvailable) is lowered by the limit of every memory cgroup
// the process is in, from its own up to the root of the hierarchy: under
// cgroup v2 memory.max less what is charged to it, under v1
// memory.limit_in_bytes less memory.usage_in_bytes. Pages of files read
// long ago (inactive_file) count as room, since the kernel gives them up
// before it refuses memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace coffrix {

// Bytes this process can still take, read from the files under `root`
// (a test gives a tree of its own); nothing when none of them can be read.
std::optional<std::uint64_t> MemoryRoom(const std::string& root = "/");

}  // namespace coffrix
