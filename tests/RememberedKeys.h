// Tables that run the same job hundreds of times, each on a file with the
// same salt and cost, spend most of their time deriving the same key again.
// While a RememberedKeys lives, Argon2id's result for given inputs is
// computed once and then handed back as it was: the key derivation is a
// pure function, so what the jobs do is unchanged, only faster. The tests
// that look for keys left in memory, or that stop a job during its key,
// must not use it.
#pragma once

namespace coffrix::test {

class RememberedKeys {
public:
    RememberedKeys();
    ~RememberedKeys();  // forgets and wipes what was remembered
    RememberedKeys(const RememberedKeys&) = delete;
    RememberedKeys& operator=(const RememberedKeys&) = delete;
};

}  // namespace coffrix::test
