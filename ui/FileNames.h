// File names between the windows and the jobs. The jobs take a path as the
// system's bytes; a file dialog gives text, in which bytes that are not
// UTF-8 have become U+FFFD -- and another file may bear that very name.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace coffrix {

// The bytes of the file chosen as `path`, when they can be told for sure:
// nothing when a part of the name holding U+FFFD could stand for another
// name in its folder (or for no name at all).
std::optional<QByteArray> ChosenFileBytes(const QString& path);

}  // namespace coffrix
