// libarchive turns names to and from the pax headers' UTF-8 through the
// thread's locale: a folder's archive is read and written in C.UTF-8,
// whatever the program's locale, so that a name's bytes are kept as they
// are (and a name that is not UTF-8 goes as hdrcharset=BINARY).
#pragma once

#include <clocale>
#include <locale.h>

namespace coffrix {

// Puts C.UTF-8 in place for the calling thread while it lives.
class Utf8Names {
public:
    Utf8Names()
        : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))),
          previous_(locale_ ? ::uselocale(locale_) : static_cast<locale_t>(nullptr))
    {
    }
    ~Utf8Names()
    {
        if (locale_) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t locale_;
    locale_t previous_;
};

}  // namespace coffrix
