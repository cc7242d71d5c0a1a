#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
    /** A read-only stream on an open descriptor of a regular file. */
    class RegularFileStream final : public juce::InputStream
    {
    public:
        RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
        ~RegularFileStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit ((juce::int64) 0, length, newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            if (maxBytesToRead <= 0)
                return 0;

            int total = 0;
            while (total < maxBytesToRead)
            {
                const auto got = ::pread (fd, static_cast<char*> (destBuffer) + total, (size_t) (maxBytesToRead - total), position);
                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0)
                    break;

                total += (int) got;
                position += got;
            }

            return total;
        }

    private:
        int fd;
        juce::int64 length;
        juce::int64 position = 0;
    };
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    // Opened without blocking, so that a FIFO cannot hold the open up, then checked on the
    // descriptor itself, so that nothing can be swapped in between the check and the open.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return nullptr;
    }

    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<RegularFileStream> (fd, (juce::int64) info.st_size);
}
} // namespace qv::platform
