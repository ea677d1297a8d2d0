// quick_key: preloaded into the command-line tests (tests/CMakeLists.txt).
// A key asked at the writer's default cost is derived at the least cost a
// reader accepts instead; any other cost is derived as asked. The files
// still record the default cost, and the same stand-in opens them, so every
// step of the program runs as shipped but Argon2id's seconds. A test that
// wants the real cost runs its program without LD_PRELOAD.
#include "cipher/StrongCipher.h"

#include <dlfcn.h>

#include <cstddef>

using coffrix::kStrongDefaultCost;
using coffrix::kStrongLeastCost;

extern "C" int crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                             unsigned long long passwdlen, const unsigned char* salt,
                             unsigned long long opslimit, std::size_t memlimit, int alg)
{
    using Derive = int (*)(unsigned char*, unsigned long long, const char*, unsigned long long,
                           const unsigned char*, unsigned long long, std::size_t, int);
    const auto real = reinterpret_cast<Derive>(dlsym(RTLD_NEXT, "crypto_pwhash"));
    if (real == nullptr)
        return -1;
    if (opslimit == kStrongDefaultCost.opslimit && memlimit == kStrongDefaultCost.memlimit) {
        opslimit = kStrongLeastCost.opslimit;
        memlimit = static_cast<std::size_t>(kStrongLeastCost.memlimit);
    }
    return real(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
}
