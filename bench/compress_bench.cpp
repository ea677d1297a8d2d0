// compress_bench: which zstd level strong version 2 should compress its
// frames with, beside the deflate members the jobs write today. Cuts FILE
// into pieces, as the jobs do, and runs each compressor through the jobs'
// own units: CompressFrame / DecodeFrame (jobs/ZstdFrames) at each zstd
// level, and CompressMember / DecodeMember (jobs/GzipMembers: libdeflate's
// level 5, incompressible pieces stored) for today's form. For each it times
// compressing every piece on one thread and on two (pieces taken in turn
// from a shared counter, as the jobs' workers take them) and decoding every
// piece on one thread and on two, in wall time. Rounds alternate the
// compressors; times are medians over the rounds. In the first round every
// piece is decoded and compared with the source.
//
//   compress_bench FILE [--levels 1,2,3,5] [--rounds N] [--piece-size BYTES]
//                       [--gzip-bytes N] [--name NAME] [--no-header]
//
// Prints a Markdown table: compressed size (all frames or members, with
// their headers; the facts frame's few bytes left out), its ratio to the
// source and, given --gzip-bytes (gzip -6's output for the whole file), to
// gzip -6, and MB/s of source bytes for each pass.
#include "jobs/GzipMembers.h"
#include "jobs/ZstdFrames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using coffrix::Bytes;
using Piece = std::span<const std::uint8_t>;

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "compress_bench: %s\n", what.c_str());
    std::exit(1);
}

Bytes ReadFile(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(std::string("cannot open ") + path + ": " + std::strerror(errno));
    Bytes data;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(std::string("cannot read ") + path + ": " + std::strerror(errno));
        if (n == 0)
            break;
        data.insert(data.end(), buffer, buffer + n);
    }
    close(fd);
    return data;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs work(i) for every piece index on `threads` threads, each taking the
// next index from a shared counter; returns the wall time in seconds.
double RunOn(int threads, std::size_t pieces, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    const auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < pieces;)
            work(i);
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t)
        others.emplace_back(loop);
    loop();
    for (std::thread& t : others)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One compressor: a piece into its compressed form, and back into `out`
// (room for kMaxFrameContent bytes); false when it does not decode to
// exactly `size` bytes.
struct Codec {
    std::string name;
    std::function<void(Piece, Bytes&)> compress;
    std::function<bool(const Bytes&, std::uint8_t*, std::size_t)> decode;
};

Codec Zstd(int level)
{
    return {"zstd " + std::to_string(level),
            [level](Piece piece, Bytes& out) { coffrix::CompressFrame(piece, out, level); },
            [](const Bytes& frame, std::uint8_t* out, std::size_t size) {
                return coffrix::DecodeFrame(frame, out, size) == coffrix::FramesProblem::None;
            }};
}

Codec Deflate()
{
    return {"libdeflate 5 (today)", [](Piece piece, Bytes& out) { coffrix::CompressMember(piece, out); },
            [](const Bytes& member, std::uint8_t* out, std::size_t size) {
                return coffrix::DecodeMember(member, out, coffrix::kMaxMemberContent) == std::optional(size);
            }};
}

struct Pass {
    std::size_t bytes = 0;
    double compress1 = 0, compress2 = 0, decode1 = 0, decode2 = 0;  // seconds
};

std::uint8_t* ThreadOut()
{
    thread_local std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[coffrix::kMaxFrameContent]);
    return out.get();
}

Pass Run(const Codec& codec, const std::vector<Piece>& pieces, bool check)
{
    // Room for every piece's output, its pages touched before any timing,
    // as a job's buffers are once it has run a while.
    std::vector<Bytes> packed(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        packed[i].resize(pieces[i].size() + pieces[i].size() / 64 + 64 * 1024, 1);
        packed[i].clear();
    }
    Pass pass;
    const auto compress = [&](std::size_t i) { codec.compress(pieces[i], packed[i]); };
    pass.compress1 = RunOn(1, pieces.size(), compress);
    pass.compress2 = RunOn(2, pieces.size(), compress);
    for (const Bytes& p : packed)
        pass.bytes += p.size();

    std::atomic<bool> failed{false};
    const auto decode = [&](std::size_t i) {
        if (!codec.decode(packed[i], ThreadOut(), pieces[i].size()))
            failed = true;
    };
    pass.decode1 = RunOn(1, pieces.size(), decode);
    pass.decode2 = RunOn(2, pieces.size(), decode);
    if (check) {
        RunOn(1, pieces.size(), [&](std::size_t i) {
            if (!codec.decode(packed[i], ThreadOut(), pieces[i].size())
                || !std::equal(pieces[i].begin(), pieces[i].end(), ThreadOut()))
                failed = true;
        });
    }
    if (failed)
        Fail(codec.name + " made a piece that does not decode to itself");
    return pass;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: compress_bench FILE [--levels 1,2,3,5] [--rounds N] [--piece-size BYTES] "
                        "[--gzip-bytes N] [--name NAME] [--no-header]";
    const char* file = nullptr;
    std::string name;
    std::vector<int> levels = {1, 2, 3, 5};
    int rounds = 3;
    std::size_t pieceSize = coffrix::kFramePieceSize;
    double gzipBytes = 0;
    bool header = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--piece-size" && i + 1 < argc) {
            pieceSize = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--gzip-bytes" && i + 1 < argc) {
            gzipBytes = std::strtod(argv[++i], nullptr);
        } else if (arg == "--levels" && i + 1 < argc) {
            levels.clear();
            for (const char* at = argv[++i]; *at;) {
                char* end = nullptr;
                const long level = std::strtol(at, &end, 10);
                if (end == at || level < 1 || level > 19)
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
    if (!file || rounds < 1 || pieceSize < 1 || pieceSize > coffrix::kMaxFrameContent)
        Fail(usage);
    if (name.empty())
        name = file;

    const Bytes data = ReadFile(file);
    if (data.empty())
        Fail("the file is empty");
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < data.size(); at += pieceSize)
        pieces.emplace_back(data.data() + at, std::min(pieceSize, data.size() - at));

    std::vector<Codec> codecs;
    for (const int level : levels)
        codecs.push_back(Zstd(level));
    codecs.push_back(Deflate());

    std::vector<std::size_t> bytes(codecs.size());
    std::vector<std::vector<double>> c1(codecs.size()), c2(codecs.size()), d1(codecs.size()), d2(codecs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < codecs.size(); ++k) {
            const Pass pass = Run(codecs[k], pieces, round == 0);
            if (round > 0 && pass.bytes != bytes[k])
                Fail("compressed sizes differ between rounds");
            bytes[k] = pass.bytes;
            c1[k].push_back(pass.compress1);
            c2[k].push_back(pass.compress2);
            d1[k].push_back(pass.decode1);
            d2[k].push_back(pass.decode2);
            std::fprintf(stderr, "  %s round %d %s: %zu bytes; compress %.3f s, %.3f s on 2; decode %.3f s, %.3f s on 2\n",
                         name.c_str(), round + 1, codecs[k].name.c_str(), pass.bytes, pass.compress1,
                         pass.compress2, pass.decode1, pass.decode2);
        }
    }

    const double mb = static_cast<double>(data.size()) / 1e6;
    if (header) {
        std::printf("| set | compressor | compressed MB | size / source | size / gzip -6 | compress MB/s, 1 thread "
                    "| compress MB/s, 2 threads | decode MB/s, 1 thread | decode MB/s, 2 threads |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
    }
    for (std::size_t k = 0; k < codecs.size(); ++k) {
        const double size = static_cast<double>(bytes[k]);
        char vsGzip[32] = "-";
        if (gzipBytes > 0)
            std::snprintf(vsGzip, sizeof vsGzip, "%.3f", size / gzipBytes);
        std::printf("| %s | %s | %.2f | %.3f | %s | %.0f | %.0f | %.0f | %.0f |\n", name.c_str(),
                    codecs[k].name.c_str(), size / 1e6, size / static_cast<double>(data.size()), vsGzip,
                    mb / Median(c1[k]), mb / Median(c2[k]), mb / Median(d1[k]), mb / Median(d2[k]));
    }
    std::fflush(stdout);
    return 0;
}
