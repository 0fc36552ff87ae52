/*
 * Holds the file and memory streams to one contract for reading, seeking and failing. Reads
 * through the cursor move it, even when too few bytes are left, while reads at a given offset
 * leave it alone. Running out of data is reported by a return value, whereas paths that cannot be
 * read as files and negative seeks throw IOException.
 */
#include "engine/readers/ByteStream.h"

#include "common/Errors.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <sys/stat.h>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

TEST(ByteStream, FileStreamReadsSeeksAndReportsTheEnd) {
    TempFolder folder;
    const std::string path = folder.File("bytes.bin");
    WriteFile(path, "0123456789");
    FileStream stream(path);
    EXPECT_EQ(stream.Size(), 10);
    std::array<std::byte, 4> buffer{};
    ASSERT_TRUE(stream.ReadExactly(buffer));
    EXPECT_EQ(static_cast<char>(buffer[0]), '0');
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Remaining(), 6);
    stream.Seek(8);
    EXPECT_FALSE(stream.ReadExactly(buffer)); // only two bytes left
    // The failed read still used up the last two bytes, so a caller that wants to retry must seek
    // back.
    EXPECT_EQ(stream.Position(), 10);
    // Seeking past the end is allowed. Remaining then stops at 0 instead of going to -90.
    stream.Seek(100);
    EXPECT_EQ(stream.Remaining(), 0);
    EXPECT_EQ(stream.Read(buffer), 0u);
}

TEST(ByteStream, ReadAtLeavesThePositionAlone) {
    TempFolder folder;
    const std::string path = folder.File("bytes.bin");
    WriteFile(path, "0123456789");
    FileStream file(path);
    MemoryStream memory(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("0123456789"), 10));
    for (ByteStream* stream : {static_cast<ByteStream*>(&file), static_cast<ByteStream*>(&memory)}) {
        stream->Seek(2);
        std::array<std::byte, 3> buffer{};
        // Bytes 7 to 9 end exactly at the size of 10, the last offset at which three bytes fit.
        ASSERT_TRUE(stream->ReadAt(7, buffer));
        EXPECT_EQ(static_cast<char>(buffer[0]), '7');
        EXPECT_EQ(static_cast<char>(buffer[2]), '9');
        EXPECT_EQ(stream->Position(), 2);
        EXPECT_FALSE(stream->ReadAt(8, buffer)); // runs past the end
        EXPECT_FALSE(stream->ReadAt(-1, buffer));
        // An empty read at the very end succeeds, since 10 + 0 does not pass the size.
        EXPECT_TRUE(stream->ReadAt(10, std::span<std::byte>()));
    }
}

TEST(ByteStream, FileStreamFailuresAreInputOutput) {
    TempFolder folder;
    EXPECT_THROW(FileStream(folder.File("missing")), IOException);
    EXPECT_THROW(FileStream(folder.Path().string()), IOException);
    // A named pipe is refused at once instead of waiting for a writer.
    const std::string pipe = folder.File("pipe.fits");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_THROW(FileStream{pipe}, IOException);
    // The device can be opened, so this refusal depends on the kind of file.
    EXPECT_THROW(FileStream("/dev/null"), IOException);
}

TEST(ByteStream, MemoryStreamBehavesLikeAFile) {
    MemoryStream stream(std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}});
    std::array<std::byte, 2> buffer{};
    EXPECT_EQ(stream.Read(buffer), 2u);
    EXPECT_EQ(stream.Read(buffer), 1u);
    EXPECT_EQ(buffer[0], std::byte{3});
    EXPECT_EQ(stream.Read(buffer), 0u);
    EXPECT_THROW(stream.Seek(-1), IOException);
}

} // namespace
