// What a dump of this process would hold: every mapping a core dump takes
// in (readable, and not marked "do not dump", as guarded memory is), read
// through /proc/self/mem and searched for byte strings, and its writable
// mappings for strong files' master keys (tests/KeyScan.h). The strings
// are kept masked, and the read buffer lies in guarded memory itself, so
// the search finds no copy of its own making.
#pragma once

#include "cipher/Secret.h"
#include "tests/KeyScan.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace coffrix::test {

inline constexpr std::uint8_t kNeedleMask = 0xA5;

// A byte string to look for, held masked.
struct Needle {
    std::string name;
    std::vector<std::uint8_t> masked;
};

// A text masked as it is compiled, so that the binary holds no copy of it.
template <std::size_t N>
consteval std::array<std::uint8_t, N - 1> Masked(const char (&text)[N])
{
    std::array<std::uint8_t, N - 1> masked{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        masked[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ kNeedleMask);
    return masked;
}

// An ASCII text, masked, in every form a program might hold it: its bytes
// (so Latin-1 and UTF-8 alike), UTF-16 and UTF-32.
inline std::vector<Needle> TextNeedles(const std::string& name, std::span<const std::uint8_t> masked)
{
    std::vector<Needle> needles = {{name, {masked.begin(), masked.end()}}};
    Needle utf16{name + " in UTF-16", {}}, utf32{name + " in UTF-32", {}};
    for (const std::uint8_t b : masked) {
        utf16.masked.insert(utf16.masked.end(), {b, kNeedleMask});
        utf32.masked.insert(utf32.masked.end(), {b, kNeedleMask, kNeedleMask, kNeedleMask});
    }
    needles.push_back(utf16);
    needles.push_back(utf32);
    return needles;
}

// A text given as masked UTF-8, in every form a program might hold it:
// UTF-8, UTF-16, UTF-32 and, where every character has one, Latin-1.
inline std::vector<Needle> Utf8Needles(const std::string& name, std::span<const std::uint8_t> masked)
{
    Needle utf8{name, {masked.begin(), masked.end()}}, latin1{name + " in Latin-1", {}},
        utf16{name + " in UTF-16", {}}, utf32{name + " in UTF-32", {}};
    bool isLatin1 = true;
    for (std::size_t i = 0; i < masked.size();) {
        const auto lead = static_cast<std::uint8_t>(masked[i] ^ kNeedleMask);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | ((masked[i + static_cast<std::size_t>(k)] ^ kNeedleMask) & 0x3F);
        i += static_cast<std::size_t>(length);
        isLatin1 = isLatin1 && c <= 0xFF;
        latin1.masked.push_back(static_cast<std::uint8_t>(c ^ kNeedleMask));
        const auto put16 = [&](char32_t unit) {
            utf16.masked.insert(utf16.masked.end(), {static_cast<std::uint8_t>((unit & 0xFF) ^ kNeedleMask),
                                                     static_cast<std::uint8_t>((unit >> 8) ^ kNeedleMask)});
        };
        if (c >= 0x10000) {
            put16(0xD800 + ((c - 0x10000) >> 10));
            put16(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put16(c);
        }
        for (int k = 0; k < 4; ++k)
            utf32.masked.push_back(static_cast<std::uint8_t>(((c >> (8 * k)) & 0xFF) ^ kNeedleMask));
        c = 0;
    }
    std::vector<Needle> needles = {utf8, utf16, utf32};
    if (isLatin1)
        needles.push_back(latin1);
    return needles;
}

// Whether the bytes at `at` still hold the masked text: false once they
// are wiped, freed or given to something else.
inline bool StillHeld(const std::uint8_t* at, std::span<const std::uint8_t> masked)
{
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    SecretBytes bytes(masked.size());
    bytes.Resize(masked.size());
    const ssize_t got = mem < 0 ? -1 : ::pread(mem, bytes.Data(), masked.size(), static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at)));
    if (mem >= 0)
        ::close(mem);
    if (got != static_cast<ssize_t>(masked.size()))
        return false;
    for (std::size_t i = 0; i < masked.size(); ++i)
        if ((bytes.Data()[i] ^ kNeedleMask) != masked[i])
            return false;
    return true;
}

// The masked text unmasked straight into guarded memory.
inline SecretBytes Unmasked(std::span<const std::uint8_t> masked)
{
    SecretBytes bytes(masked.size());
    for (const std::uint8_t b : masked)
        bytes.Append(static_cast<std::uint8_t>(b ^ kNeedleMask));
    return bytes;
}

inline Needle MaskedNeedle(std::string name, std::span<const std::uint8_t> bytes)
{
    Needle needle{std::move(name), {}};
    for (const std::uint8_t b : bytes)
        needle.masked.push_back(static_cast<std::uint8_t>(b ^ kNeedleMask));
    return needle;
}

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::string name;
    bool writable = false;
};

// The mappings a core dump would take in.
inline std::vector<Mapping> DumpedMappings()
{
    std::vector<Mapping> mappings;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return mappings;
    Mapping current;
    bool readable = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.left(space).contains(':')) {
            // A new mapping: "start-end perms offset dev inode name".
            current = {line.left(dash).toULongLong(nullptr, 16), line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16),
                       line.split(' ').last().toStdString(), line.mid(space + 2, 1) == "w"};
            readable = line.mid(space + 1, 1) == "r";
        } else if (line.startsWith("VmFlags:")) {
            const QList<QByteArray> flags = line.mid(8).simplified().split(' ');
            if (readable && !flags.contains("dd") && current.name != "[vvar]" && current.name != "[vsyscall]")
                mappings.push_back(current);
        }
    }
    return mappings;
}

// The stretches of [start, end) whose pages hold something: in memory or
// swapped out. A page never touched holds only zeros, and reading it would
// bring it in, as if the program used it.
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> HeldStretches(int pagemap, std::uint64_t start,
                                                                         std::uint64_t end)
{
    constexpr std::uint64_t kPage = 4096;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
    std::vector<std::uint64_t> entries(4096);
    for (std::uint64_t page = start / kPage; page < end / kPage;) {
        const std::uint64_t count = std::min<std::uint64_t>(entries.size(), end / kPage - page);
        const ssize_t got = ::pread(pagemap, entries.data(), count * 8, static_cast<off_t>(page * 8));
        if (got != static_cast<ssize_t>(count * 8))
            return {{start, end}};  // no map of the pages: all of it, then
        for (std::uint64_t i = 0; i < count; ++i, ++page) {
            if (!(entries[i] >> 62))  // neither present (bit 63) nor swapped (bit 62)
                continue;
            if (!held.empty() && held.back().second == page * kPage)
                held.back().second += kPage;
            else
                held.emplace_back(page * kPage, (page + 1) * kPage);
        }
    }
    return held;
}

// Where each needle, and the master key of each file `keys` knows, occurs
// in what a dump would hold: "name at 0x...".
inline QStringList FindInDump(const std::vector<Needle>& needles, const MasterKeyScan& keys = {})
{
    QStringList found;
    std::size_t longest = kStrongKeySize;
    for (const Needle& n : needles)
        longest = std::max(longest, n.masked.size());
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (mem < 0 || pagemap < 0)
        return {QStringLiteral("cannot open /proc/self/mem and pagemap")};
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    SecretBytes buffer(kWindow + longest);
    buffer.Resize(buffer.Capacity());
    std::vector<Mapping> stretches;  // the parts of the mappings that hold something
    for (const Mapping& mapping : DumpedMappings())
        for (const auto& [start, end] : HeldStretches(pagemap, mapping.start, mapping.end))
            stretches.push_back({start, end, mapping.name, mapping.writable});
    for (const Mapping& m : stretches) {
        for (std::uint64_t at = m.start; at < m.end; at += kWindow) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m.end - at, kWindow + longest));
            const ssize_t got = ::pread(mem, buffer.Data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            const std::uint8_t* bytes = buffer.Data();
            const auto limit = static_cast<std::size_t>(got);
            if (m.writable && limit >= kStrongKeySize)
                keys.Scan(bytes, std::min(limit - kStrongKeySize + 1, kWindow), [&](std::size_t i, std::size_t file) {
                    found << QStringLiteral("the master key of file %1 at 0x%2 in %3")
                                 .arg(file)
                                 .arg(at + i, 0, 16)
                                 .arg(QString::fromStdString(m.name));
                });
            for (const Needle& n : needles) {
                if (n.masked.empty() || n.masked.size() > limit)
                    continue;
                const auto first = static_cast<std::uint8_t>(n.masked[0] ^ kNeedleMask);
                const std::size_t last = std::min(limit - n.masked.size() + 1, kWindow);
                for (std::size_t i = 0; i < last; ++i) {
                    const void* next = std::memchr(bytes + i, first, last - i);
                    if (!next)
                        break;
                    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes);
                    std::size_t k = 1;
                    while (k < n.masked.size() && (bytes[i + k] ^ kNeedleMask) == n.masked[k])
                        ++k;
                    if (k == n.masked.size())
                        found << QStringLiteral("%1 at 0x%2 in %3")
                                     .arg(QString::fromStdString(n.name))
                                     .arg(at + i, 0, 16)
                                     .arg(QString::fromStdString(m.name));
                }
            }
        }
    }
    ::close(mem);
    ::close(pagemap);
    return found;
}

}  // namespace coffrix::test
