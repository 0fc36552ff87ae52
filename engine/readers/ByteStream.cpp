/*
 * Gives the frame readers their bytes, either from a file descriptor or from a vector in memory.
 * Sequential reads go through Read, which advances a position kept in the object, while ReadAt
 * takes its own offset and leaves that position alone, so parallel pieces can share one stream.
 * The base-class helpers use only the virtual calls and therefore serve both streams. Running out
 * of data shows in the return value; system errors and negative seeks throw IOException.
 */
#include "engine/readers/ByteStream.h"

#include "common/Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vantorel {

bool ByteStream::ReadExactly(std::span<std::byte> buffer) {
    while (!buffer.empty()) {
        // Read may deliver less than asked: if 60 of 100 bytes arrive, the next pass asks for the
        // other 40.
        const std::size_t got = Read(buffer);
        if (got == 0)
            return false;
        buffer = buffer.subspan(got);
    }
    return true;
}

std::int64_t ByteStream::Remaining() const noexcept {
    return std::max<std::int64_t>(0, Size() - Position());
}

bool ByteStream::ReadExactlyInParallel(std::span<std::byte> buffer) {
    constexpr std::size_t PieceBytes = std::size_t{1} << 20;
    const std::int64_t start = Position();
    // Checked before any piece starts, so data known to be too short leave the buffer untouched.
    if (static_cast<std::int64_t>(buffer.size()) > Remaining())
        return false;
    // Rounded up: 2.5 MiB makes 3 pieces, the last of 512 KiB, and an empty buffer makes none.
    const std::size_t pieces = (buffer.size() + PieceBytes - 1) / PieceBytes;
    std::atomic<bool> complete{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t piece = range.begin(); piece != range.end(); ++piece) {
            const std::size_t first = piece * PieceBytes;
            const std::size_t length = std::min(PieceBytes, buffer.size() - first);
            // Pieces fill disjoint parts of the buffer and share only the flag. Relaxed order is
            // enough because parallel_for has finished every piece before the flag is read.
            if (!ReadAt(start + static_cast<std::int64_t>(first), buffer.subspan(first, length)))
                complete.store(false, std::memory_order_relaxed);
        }
    });
    if (!complete.load())
        return false;
    Seek(start + static_cast<std::int64_t>(buffer.size()));
    return true;
}

namespace {

[[noreturn]] void ThrowIo(const std::string& what, const std::string& path, int error) {
    throw IOException(what + " '" + path + "': " + std::strerror(error));
}

} // namespace

FileStream::FileStream(const std::string& path) : m_path(path) {
    // Non-blocking only for the open itself: opening a named pipe must not wait for a writer.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        ThrowIo("Could not open", path, errno);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        // Saved first because close may overwrite errno. Each failing path closes the descriptor
        // itself, since the destructor does not run when a constructor throws.
        const int error = errno;
        ::close(m_fd);
        ThrowIo("Could not read", path, error);
    }
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(info.st_mode)) {
        ::close(m_fd);
        ThrowIo("Could not read", path, EISDIR);
    }
    // Frames are regular files; a pipe or device has no size to check lengths against.
    if (!S_ISREG(info.st_mode)) {
        ::close(m_fd);
        throw IOException("Could not read '" + path + "': not a regular file");
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_size = static_cast<std::int64_t>(info.st_size);
    // Frames are read front to back once; let the kernel read ahead generously.
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileStream::~FileStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileStream::Seek(std::int64_t position) {
    if (position < 0)
        throw IOException("Could not seek '" + m_path + "' to a negative position");
    m_position = position;
}

std::size_t FileStream::Read(std::span<std::byte> buffer) {
    if (buffer.empty())
        return 0;
    for (;;) {
        // pread leaves the descriptor's own offset alone, so m_position is the only sequential
        // state and concurrent ReadAt calls cannot disturb it.
        const ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(m_position));
        if (got >= 0) {
            m_position += got;
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR)
            ThrowIo("Could not read", m_path, errno);
    }
}

bool FileStream::ReadAt(std::int64_t offset, std::span<std::byte> buffer) const {
    if (offset < 0)
        return false;
    while (!buffer.empty()) {
        const ssize_t got = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowIo("Could not read", m_path, errno);
        }
        // End of file before the buffer is full; bytes already read stay in it.
        if (got == 0)
            return false;
        offset += got;
        buffer = buffer.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

MemoryStream::MemoryStream(std::span<const std::uint8_t> bytes) : m_bytes(bytes.size()) {
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty())
        std::memcpy(m_bytes.data(), bytes.data(), bytes.size());
}

void MemoryStream::Seek(std::int64_t position) {
    if (position < 0)
        throw IOException("Could not seek a memory stream to a negative position");
    m_position = position;
}

std::size_t MemoryStream::Read(std::span<std::byte> buffer) {
    // Zero when the position is past the end, so nothing is copied and the position stays put.
    const std::int64_t left = Remaining();
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(left, std::ssize(buffer)));
    if (count > 0)
        std::memcpy(buffer.data(), m_bytes.data() + m_position, count);
    m_position += static_cast<std::int64_t>(count);
    return count;
}

bool MemoryStream::ReadAt(std::int64_t offset, std::span<std::byte> buffer) const {
    // Subtracting after the offset is known to be in range avoids overflow. With 10 bytes and
    // offset 8, a request for 2 passes and one for 3 copies nothing.
    if (offset < 0 || offset > Size() || std::ssize(buffer) > Size() - offset)
        return false;
    if (!buffer.empty())
        std::memcpy(buffer.data(), m_bytes.data() + offset, buffer.size());
    return true;
}

} // namespace vantorel
