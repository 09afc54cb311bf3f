#pragma once

#include <QString>

class QFile;

// Puts what was written on the disk, past the operating system's cache.
namespace durable {

// The file's data (and its size), not every piece of metadata.
bool syncData(QFile &file);
// The folder's entries: a file just created or renamed into it.
bool syncDirectoryOf(const QString &path);

} // namespace durable
