/*
 * Replaces a file by way of a temporary sibling, in a fixed order: create, write all bytes, flush,
 * close, rename. Until the rename the target is not touched, so a failure in an earlier step
 * leaves it as it was. Failures after creation unlink the temporary file and then throw through
 * one helper.
 */
#include "state/AtomicFile.h"

#include "common/Errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vantorel {

namespace {

// Together with the process id, this keeps names apart when threads write the same target at once.
std::atomic<unsigned> g_counter{0};

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw IOException(what + " '" + path + "': " + std::strerror(error));
}

} // namespace

void AtomicFile::Write(const std::string& path, std::string_view content) {
    // A name of our own beside the target: the rename stays within one file system.
    const std::string temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(g_counter++) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        Fail("Cannot create", temp, errno);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Copied before close and unlink, which may overwrite errno. A write that returns 0
            // sets no errno, so EIO takes its place.
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            Fail("Cannot write", temp, error);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        Fail("Cannot flush", temp, error);
    }
    // A failed close is not repeated: Linux has released the descriptor by then, and its number
    // may already be in use elsewhere.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Fail("Cannot close", temp, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        Fail("Cannot replace", path, error);
    }
}

} // namespace vantorel
