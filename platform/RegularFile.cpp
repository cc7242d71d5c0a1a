/*
 * Opens, tests, stamps and lists regular files through POSIX calls on paths, refusing FIFOs,
 * devices and sockets. openRegularFile opens without blocking, checks the type on the descriptor
 * itself, then hands the descriptor to RegularFileStream. That stream owns and closes the
 * descriptor and reads with pread from its own position through a 64 KiB read-ahead buffer.
 * fileStamp packs stat fields into a FileStamp, and both folder functions share one readdir walk
 * that calls stat only for links and entries of unknown type.
 */
#include "platform/RegularFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform
{
namespace
{
    /** A read-only stream on an open descriptor of a regular file, reading ahead in blocks so
        that decoders asking for a few bytes at a time do not make a system call each time. */
    class RegularFileStream final : public juce::InputStream
    {
    public:
        // The stream takes ownership of the descriptor. The length is fixed when the file is
        // opened, so reads stop there even if the file grows later.
        RegularFileStream (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
        ~RegularFileStream() override { ::close (fd); }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Out-of-range positions are clamped to 0..length rather than refused, so position
            // never passes length.
            position = juce::jlimit ((juce::int64) 0, length, newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            auto* dest = static_cast<char*> (destBuffer);
            int total = 0;

            while (total < maxBytesToRead && position < length)
            {
                const int wanted = maxBytesToRead - total;

                // A buffer hit is copied directly. With bufferStart 0, bufferFill 65536, position
                // 100 and 10 bytes wanted, offset is 100 and n is 10.
                if (position >= bufferStart && position < bufferStart + bufferFill)
                {
                    const auto offset = (size_t) (position - bufferStart);
                    const int n = std::min (wanted, bufferFill - (int) offset);
                    std::memcpy (dest + total, buffer.data() + offset, (size_t) n);
                    total += n;
                    position += n;
                    continue;
                }

                // Large reads go straight to the caller; small ones through the buffer.
                const bool direct = wanted >= (int) buffer.size();
                // A request of 65536 bytes or more bypasses the buffer. Otherwise the buffer is
                // refilled from the current position, and the next pass of the loop copies out of
                // it.
                const auto got = readAt (direct ? dest + total : buffer.data(), direct ? wanted : (int) buffer.size());
                // End of file or an error ends the loop, and the caller gets whatever bytes were
                // already copied.
                if (got <= 0)
                    break;

                if (direct)
                {
                    total += got;
                    position += got;
                }
                else
                {
                    bufferStart = position;
                    bufferFill = got;
                }
            }

            return total;
        }

    private:
        int readAt (char* dest, int count)
        {
            for (;;)
            {
                // pread takes the stream's own offset, so the descriptor's file offset is never
                // used or moved.
                const auto got = ::pread (fd, dest, (size_t) count, position);
                if (got < 0 && errno == EINTR)
                    continue;

                // Any error other than EINTR is reported as 0 bytes.
                return (int) std::max<ssize_t> (got, 0);
            }
        }

        int fd;
        juce::int64 length;
        juce::int64 position = 0;
        std::array<char, 1 << 16> buffer;
        juce::int64 bufferStart = 0;
        int bufferFill = 0;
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

FileStamp fileStamp (const juce::File& file)
{
    struct stat info {};
    // A path that cannot be stat'ed yields the all-zero stamp.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
    const auto ns = [] (const timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + (juce::int64) t.tv_nsec; };
    return { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
             ns (info.st_ctim), ns (info.st_mtim) };
}

namespace
{
    /** Calls take with the name of each regular file in the folder until it returns false. */
    template <typename Take>
    void forEachRegularFileIn (const juce::File& folder, Take&& take)
    {
        auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());
        if (dir == nullptr)
            return;

        while (const auto* entry = ::readdir (dir))
        {
            bool regular = entry->d_type == DT_REG;
            // Some file systems report no type, giving DT_UNKNOWN. fstatat with flags 0 follows
            // links, relative to the open folder.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            {
                struct stat info {};
                regular = ::fstatat (::dirfd (dir), entry->d_name, &info, 0) == 0 && S_ISREG (info.st_mode);
            }
            if (regular && ! take (entry->d_name))
                break;
        }

        ::closedir (dir);
    }
} // namespace

juce::StringArray regularFileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    forEachRegularFileIn (folder, [&names] (const char* name)
    {
        names.add (juce::String::fromUTF8 (name));
        return true;
    });
    return names;
}

juce::int64 countRegularFilesIn (const juce::File& folder, juce::int64 enough)
{
    juce::int64 count = 0;
    if (enough > 0)
        forEachRegularFileIn (folder, [&count, enough] (const char*) { return ++count < enough; });
    return count;
}
} // namespace qv::platform
