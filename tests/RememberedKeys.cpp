// The job tests' own crypto_pwhash: the static libraries under test call
// this definition, which hands the call to libsodium's unless a
// RememberedKeys is alive (tests/RememberedKeys.h).
#include "tests/RememberedKeys.h"

#include <sodium.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Set only by a live RememberedKeys and read without the lock on every call, so a call made when
// no RememberedKeys exists goes straight to libsodium without touching the mutex.
std::atomic<bool> remembering{false};
std::mutex mutex;
// The map is a function-local static, so it is built on first use, even if that use comes from
// another file's static initialisation.
std::map<std::string, std::string>& Remembered()
{
    static std::map<std::string, std::string> keys;
    return keys;
}

void Wipe(std::string& s) { sodium_memzero(s.data(), s.size()); }

}  // namespace

extern "C" int crypto_pwhash(unsigned char* out, unsigned long long outlen, const char* passwd,
                             unsigned long long passwdlen, const unsigned char* salt,
                             unsigned long long opslimit, std::size_t memlimit, int alg)
{
    using Derive = int (*)(unsigned char*, unsigned long long, const char*, unsigned long long,
                           const unsigned char*, unsigned long long, std::size_t, int);
    // RTLD_NEXT finds the next crypto_pwhash after this one, which is libsodium's. It is looked up
    // once; if it cannot be found, every call fails with -1.
    static const auto real = reinterpret_cast<Derive>(dlsym(RTLD_NEXT, "crypto_pwhash"));
    if (real == nullptr)
        return -1;
    if (!remembering.load())
        return real(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);

    // The lookup key joins the password, the fixed-size salt and four numbers, each stored as 8
    // raw bytes. Because outlen is part of the key, a remembered result always has exactly outlen
    // bytes for the copy below.
    std::string inputs(passwd, passwdlen);
    inputs.append(reinterpret_cast<const char*>(salt), crypto_pwhash_SALTBYTES);
    for (const unsigned long long n : {outlen, opslimit, static_cast<unsigned long long>(memlimit),
                                       static_cast<unsigned long long>(alg)})
        inputs.append(reinterpret_cast<const char*>(&n), sizeof n);
    {
        // The lock covers only the lookup, not the derivation. Two threads with the same new
        // inputs may both derive, and try_emplace then keeps the first result.
        const std::lock_guard lock(mutex);
        const auto known = Remembered().find(inputs);
        if (known != Remembered().end()) {
            Wipe(inputs);
            std::memcpy(out, known->second.data(), known->second.size());
            return 0;
        }
    }
    const int result = real(out, outlen, passwd, passwdlen, salt, opslimit, memlimit, alg);
    if (result == 0) {
        const std::lock_guard lock(mutex);
        auto [at, added] = Remembered().try_emplace(std::move(inputs), reinterpret_cast<const char*>(out), outlen);
        (void)at;
        (void)added;
    }
    // This wipes the joined inputs whenever the map did not take them: the derivation failed, or
    // another thread had already stored them.
    Wipe(inputs);
    return result;
}

namespace coffrix::test {

RememberedKeys::RememberedKeys() { remembering = true; }

RememberedKeys::~RememberedKeys()
{
    // Calls made from here on skip the map, so it can be emptied under the lock.
    remembering = false;
    const std::lock_guard lock(mutex);
    while (!Remembered().empty()) {
        // Each node is taken out before it is wiped. Changing a key while it is still in the map
        // would break the map's ordering, and the wipe has to happen before the node frees its
        // memory.
        auto node = Remembered().extract(Remembered().begin());
        Wipe(node.key());
        Wipe(node.mapped());
    }
}

}  // namespace coffrix::test
