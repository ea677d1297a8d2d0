// dump-search: what a core file of Coffrix holds that it must not.
//
//   dump-search CORE NEEDLES [FILE.vlt...]
//
// Searches every writable segment of CORE -- stacks, heaps, the data of
// libraries: wherever a program can have put something -- for the byte
// strings in NEEDLES (one a line: hex, a space, a name), and for the
// master key of each strong FILE.vlt: any 32 bytes from which the header's
// MAC comes out as the file records it (tests/KeyScan.h), which is how an
// attacker with the dump and the file, but without the password, finds it.
// Prints "NAME at 0xADDRESS" for each find; exit status 0 once the search
// ran, 2 when it could not.
#include "tests/KeyScan.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Needle {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A stretch of a segment for one thread: its bytes, and the address the
// first of them had in the process.
struct Stretch {
    const std::uint8_t* bytes;
    std::size_t size;
    std::uint64_t address;
};

int Fail(const std::string& why)
{
    std::fprintf(stderr, "dump-search: %s\n", why.c_str());
    return 2;
}

std::vector<Needle> ReadNeedles(const char* path)
{
    std::vector<Needle> needles;
    std::ifstream in(path);
    std::string hex, name;
    while (in >> hex && std::getline(in, name)) {
        Needle n{name.substr(name.find_first_not_of(' ')), {}};
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            n.bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        if (!n.bytes.empty())
            needles.push_back(std::move(n));
    }
    return needles;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Fail("usage: dump-search CORE NEEDLES [FILE.vlt...]");
    const std::vector<Needle> needles = ReadNeedles(argv[2]);
    coffrix::test::MasterKeyScan masters;
    std::vector<std::string> files;
    for (int i = 3; i < argc; ++i) {
        std::ifstream vlt(argv[i], std::ios::binary);
        std::vector<std::uint8_t> header(coffrix::kStrongHeaderSize);
        if (!vlt.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size())))
            return Fail(std::string("cannot read the header of ") + argv[i]);
        masters.AddHeader(header);
        files.emplace_back(argv[i]);
    }

    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr)))
        return Fail(std::string("cannot read ") + argv[1]);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return Fail(std::string("cannot map ") + argv[1]);
    const auto* core = static_cast<const std::uint8_t*>(mapped);
    Elf64_Ehdr elf;
    std::memcpy(&elf, core, sizeof elf);
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_type != ET_CORE
        || elf.e_phoff + std::size_t{elf.e_phnum} * sizeof(Elf64_Phdr) > size)
        return Fail(std::string(argv[1]) + " is not a core file");

    // Writable segments, cut into stretches that start every 4 MiB and run
    // on into the next by the longest needle's length: each window is seen
    // once, from the stretch it starts in.
    constexpr std::size_t kStretch = std::size_t{4} << 20;
    constexpr std::size_t kOverlap = 4095;
    for (const Needle& n : needles)
        if (n.bytes.size() > kOverlap + 1)
            return Fail("a needle is longer than 4096 bytes: " + n.name);
    std::vector<Stretch> stretches;
    for (int i = 0; i < elf.e_phnum; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, core + elf.e_phoff + std::size_t(i) * sizeof ph, sizeof ph);
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W) || ph.p_filesz == 0 || ph.p_offset + ph.p_filesz > size)
            continue;
        for (std::size_t at = 0; at < ph.p_filesz; at += kStretch)
            stretches.push_back({core + ph.p_offset + at, std::min<std::size_t>(ph.p_filesz - at, kStretch + kOverlap),
                                 ph.p_vaddr + at});
    }

    std::mutex printing;
    const auto report = [&](const std::string& what, std::uint64_t address) {
        std::lock_guard lock(printing);
        std::printf("%s at 0x%llx\n", what.c_str(), static_cast<unsigned long long>(address));
    };
    const auto search = [&](std::size_t first, std::size_t step) {
        for (std::size_t s = first; s < stretches.size(); s += step) {
            const Stretch& part = stretches[s];
            const std::size_t starts =
                part.size < coffrix::kStrongKeySize ? 0 : std::min(part.size - (coffrix::kStrongKeySize - 1), kStretch);
            masters.Scan(part.bytes, starts, [&](std::size_t at, std::size_t file) {
                report("the master key of " + files[file], part.address + at);
            });
            for (const Needle& n : needles) {
                const std::uint8_t* from = part.bytes;
                const std::uint8_t* end = part.bytes + std::min(part.size, kStretch + n.bytes.size() - 1);
                while (const void* hit = ::memmem(from, static_cast<std::size_t>(end - from), n.bytes.data(), n.bytes.size())) {
                    const auto* at = static_cast<const std::uint8_t*>(hit);
                    report(n.name, part.address + static_cast<std::uint64_t>(at - part.bytes));
                    from = at + 1;
                }
            }
        }
    };
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(search, t, threads);
    search(0, threads);
    for (std::thread& w : workers)
        w.join();
    return 0;
}
