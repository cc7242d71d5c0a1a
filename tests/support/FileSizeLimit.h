#pragma once

// A full disk for a test: the size of the files this process may write is limited (RLIMIT_FSIZE),
// so a write beyond it fails as one on a full disk does (with EFBIG instead of ENOSPC).

#include <csignal>
#include <sys/resource.h>

namespace qv::test
{
/** Limits the size of files this process may write while it lives; the signal the limit raises
    is ignored meanwhile, so the write itself fails. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};
} // namespace qv::test
