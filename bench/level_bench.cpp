// level_bench: which libdeflate level to compress our pieces with. Cuts FILE
// into pieces of kPieceSize, the size the jobs use, and compresses each as
// one gzip member with libdeflate at levels 4, 5 and 6 and with `gzip -6 -n`
// (one process per piece, fed from memory), on one thread. Rounds alternate
// the four compressors; CPU times are medians over the rounds. Sizes include
// every member's header and trailer, so all four are counted the same way.
// In the first round every member is decoded and checked against its piece.
//
//   level_bench FILE [--levels 4,5,6] [--rounds N] [--name NAME] [--no-header]
//
// Prints a Markdown table: compressed size relative to gzip -6 and CPU time
// relative to libdeflate level 6. Unlike the jobs, no piece is stored
// without compression here: random data shows what the search costs when
// there is nothing to find.
#include "jobs/GzipMembers.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "level_bench: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void FailErrno(const std::string& what)
{
    Fail(what + ": " + std::strerror(errno));
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Bytes ReadFile(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        FailErrno(std::string("cannot open ") + path);
    Bytes data;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailErrno(std::string("cannot read ") + path);
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    return data;
}

void CheckMember(std::span<const std::uint8_t> member, std::span<const std::uint8_t> piece, const char* who)
{
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    static const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    static Bytes out(coffrix::kPieceSize);
    std::size_t inUsed = 0, outUsed = 0;
    if (libdeflate_gzip_decompress_ex(d.get(), member.data(), member.size(), out.data(), out.size(), &inUsed,
                                      &outUsed)
            != LIBDEFLATE_SUCCESS
        || inUsed != member.size() || outUsed != piece.size()
        || !std::equal(piece.begin(), piece.end(), out.begin()))
        Fail(std::string(who) + " made a member that does not decode to its piece");
}

struct Pass {
    std::size_t bytes = 0;  // compressed, all members
    double seconds = 0;     // CPU
};

Pass RunLibdeflate(int level, const std::vector<std::span<const std::uint8_t>>& pieces, bool check)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c)
        Fail("cannot allocate a compressor");
    Bytes member(libdeflate_gzip_compress_bound(c, coffrix::kPieceSize));
    Pass pass;
    for (const auto& piece : pieces) {
        const double start = ThreadSeconds();
        const std::size_t n = libdeflate_gzip_compress(c, piece.data(), piece.size(), member.data(), member.size());
        pass.seconds += ThreadSeconds() - start;
        if (n == 0)
            Fail("libdeflate_gzip_compress failed");
        pass.bytes += n;
        if (check)
            CheckMember({member.data(), n}, piece, "libdeflate");
    }
    libdeflate_free_compressor(c);
    return pass;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs gzip -6 -n on `piece`, handed over in the memory file `memfd`, and
// reads the member back through a pipe into `member`. Returns the child's
// user and system CPU time.
double SpawnGzip(int memfd, std::span<const std::uint8_t> piece, Bytes& member)
{
    if (ftruncate(memfd, 0) != 0
        || pwrite(memfd, piece.data(), piece.size(), 0) != static_cast<ssize_t>(piece.size())
        || lseek(memfd, 0, SEEK_SET) != 0)
        FailErrno("cannot fill the memory file");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        FailErrno("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, memfd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char arg0[] = "gzip", arg1[] = "-6", arg2[] = "-n", arg3[] = "-c";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        errno = spawned;
        FailErrno("cannot start gzip");
    }
    member.clear();
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailErrno("cannot read from gzip");
        if (n == 0)
            break;
        member.insert(member.end(), buffer, buffer + n);
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            FailErrno("wait4");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("gzip failed");
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// gzip -6 -n on each piece, one process per piece. Starting a process costs
// a few milliseconds of CPU on a virtual machine, against some tens for
// compressing a piece: the median cost of starting gzip on an empty input,
// measured in the same pass, is taken off for each piece.
Pass RunGzip(const std::vector<std::span<const std::uint8_t>>& pieces, bool check, double& startSeconds)
{
    const int memfd = memfd_create("piece", MFD_CLOEXEC);
    if (memfd < 0)
        FailErrno("memfd_create");
    Bytes member;
    std::vector<double> starts;
    for (int i = 0; i < 15; ++i)
        starts.push_back(SpawnGzip(memfd, {}, member));
    startSeconds = Median(starts);
    Pass pass;
    for (const auto& piece : pieces) {
        pass.seconds += SpawnGzip(memfd, piece, member) - startSeconds;
        pass.bytes += member.size();
        if (check)
            CheckMember(member, piece, "gzip");
    }
    close(memfd);
    return pass;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: level_bench FILE [--levels 4,5,6] [--rounds N] [--name NAME] [--no-header]";
    const char* file = nullptr;
    std::string name;
    std::vector<int> levels = {4, 5, 6};
    int rounds = 3;
    bool header = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--levels" && i + 1 < argc) {
            levels.clear();
            for (const char* at = argv[++i]; *at;) {
                char* end = nullptr;
                const long level = std::strtol(at, &end, 10);
                if (end == at || level < 0 || level > 12)
                    Fail(usage);
                levels.push_back(static_cast<int>(level));
                at = *end == ',' ? end + 1 : end;
            }
        } else if (arg == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (arg == "--no-header") {
            header = false;
        } else if (!file && arg.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            Fail(usage);
        }
    }
    if (!file || rounds < 1 || levels.empty())
        Fail(usage);
    if (name.empty())
        name = file;
    // Times are given relative to level 6, so it always runs.
    if (std::find(levels.begin(), levels.end(), 6) == levels.end())
        levels.push_back(6);

    const Bytes data = ReadFile(file);
    if (data.empty())
        Fail("the file is empty");
    std::vector<std::span<const std::uint8_t>> pieces;
    for (std::size_t at = 0; at < data.size(); at += coffrix::kPieceSize)
        pieces.emplace_back(data.data() + at, std::min(coffrix::kPieceSize, data.size() - at));

    // The levels in the order given, then gzip; every round runs each once.
    const std::size_t compressors = levels.size() + 1;
    auto label = [&](std::size_t k) {
        return k < levels.size() ? "libdeflate " + std::to_string(levels[k]) : std::string("gzip -6");
    };
    std::vector<std::size_t> bytes(compressors);
    std::vector<std::vector<double>> seconds(compressors);
    for (int round = 0; round < rounds; ++round) {
        const bool check = round == 0;
        for (std::size_t k = 0; k < compressors; ++k) {
            double start = 0;
            const Pass pass = k < levels.size() ? RunLibdeflate(levels[k], pieces, check)
                                                : RunGzip(pieces, check, start);
            if (round > 0 && pass.bytes != bytes[k])
                Fail("compressed sizes differ between rounds");
            bytes[k] = pass.bytes;
            seconds[k].push_back(pass.seconds);
            std::fprintf(stderr, "  %s round %d %s: %zu bytes, %.3f s CPU", name.c_str(), round + 1,
                         label(k).c_str(), pass.bytes, pass.seconds);
            if (k == levels.size())
                std::fprintf(stderr, " (after %zu starts of %.1f ms taken off)", pieces.size(), start * 1e3);
            std::fprintf(stderr, "\n");
        }
    }

    const double mb = static_cast<double>(data.size()) / 1e6;
    const double gzipBytes = static_cast<double>(bytes.back());
    const auto six = std::find(levels.begin(), levels.end(), 6) - levels.begin();
    const double level6Seconds = Median(seconds[static_cast<std::size_t>(six)]);
    if (header) {
        std::printf("| set | compressor | compressed MB | size vs gzip -6 | CPU s | MB/s | time vs libdeflate 6 |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
    }
    for (std::size_t k = 0; k < compressors; ++k) {
        const double s = Median(seconds[k]);
        std::printf("| %s | %s | %.2f | %.2f %% | %.2f | %.0f | %.0f %% |\n", name.c_str(), label(k).c_str(),
                    static_cast<double>(bytes[k]) / 1e6, 100.0 * static_cast<double>(bytes[k]) / gzipBytes, s,
                    mb / s, 100.0 * s / level6Seconds);
    }
    std::fflush(stdout);
    return 0;
}
