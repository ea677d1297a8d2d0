// How hard a new password would be to guess, in words for the line under
// the password box: "Weak: a common word with digits", "Strong".
//
// The estimate comes from zxcvbn's patterns (common words, keyboard rows,
// sequences, repeats, dates) and is scored 0 to 4 by the guesses it takes:
// fewer than 10^3, 10^6, 10^8, 10^10, or more. It is advice only: any
// password that keeps the rule is taken.
#pragma once

#include <QString>

#include <span>

namespace coffrix {

struct PasswordStrength {
    int score = 0;  // 0 (guessed at once) to 4
    QString words;  // empty for no characters
    bool Weak() const { return score <= 1; }
};

// Scores the characters on a copy in guarded memory, wipes the estimator's
// account of the password's parts and the stack it worked on, and says the
// result in words.
PasswordStrength EstimateStrength(std::span<const char32_t> characters);

}  // namespace coffrix
