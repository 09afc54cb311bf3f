// Takes the data folder's lock in the current directory, as an acquisition
// would, in a process of its own that the tests may kill at any instant.
// Prints "held", "busy" or "unprotected: <reason>", then with --release
// leaves at once; otherwise holds until its standard input closes.
#include "acquisition/datafiles.h"
#include "acquisition/folderlock.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool releaseAtOnce = argc > 1 && std::strcmp(argv[1], "--release") == 0;
    DataFolderLock lock(datafiles::lockPath);
    switch (lock.acquire()) {
    case DataFolderLock::Result::Held:
        std::puts("held");
        break;
    case DataFolderLock::Result::Busy:
        std::puts("busy");
        return 1;
    case DataFolderLock::Result::Unprotected:
        std::printf("unprotected: %s\n", qPrintable(lock.reason()));
        return 2;
    }
    std::fflush(stdout);
    if (!releaseAtOnce) {
        while (std::getchar() != EOF) { }
    }
    lock.release();
    return 0;
}
