#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantorel {

// A readable, seekable run of bytes with a known length: the readers' view of a frame file. Readers check every
// length a file announces against Size() before they allocate for it.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Total length in bytes.
    virtual std::int64_t Size() const noexcept = 0;
    // Offset of the next byte Read gives.
    virtual std::int64_t Position() const noexcept = 0;
    // Moves to an absolute offset; an offset past the end is allowed (the next read gives nothing).
    virtual void Seek(std::int64_t position) = 0;
    // Reads up to buffer.size() bytes and gives how many arrived: fewer only at the end of the data, 0 there.
    virtual std::size_t Read(std::span<std::byte> buffer) = 0;
    // Reads exactly buffer.size() bytes at an absolute offset without moving the position; false when the data end
    // first. Safe to call from several threads at once (the readers fill large data in parallel chunks).
    virtual bool ReadAt(std::int64_t offset, std::span<std::byte> buffer) const = 0;

    // Reads exactly buffer.size() bytes, repeating short reads; false when the data end first (the position is
    // then at the end).
    bool ReadExactly(std::span<std::byte> buffer);
    // Bytes left from the position to the end (0 when the position is past the end).
    std::int64_t Remaining() const noexcept;
    // Reads exactly buffer.size() bytes from the position on and moves past them, in 1 MiB pieces read at once on
    // the thread pool (copying from the page cache and touching fresh pages scale with the cores); false when the
    // data end first (the position is then unchanged).
    bool ReadExactlyInParallel(std::span<std::byte> buffer);
};

// A file opened for reading (other readers may open it at the same time); closed when the object goes.
class FileStream final : public ByteStream {
public:
    // Fails with IOException when the file is missing, unreadable or a folder.
    explicit FileStream(const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::int64_t Size() const noexcept override { return m_size; }
    std::int64_t Position() const noexcept override { return m_position; }
    void Seek(std::int64_t position) override;
    std::size_t Read(std::span<std::byte> buffer) override;
    bool ReadAt(std::int64_t offset, std::span<std::byte> buffer) const override;

    const std::string& Path() const noexcept { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0;
};

// Bytes held in memory (fuzz harnesses and tests feed readers through it).
class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(std::vector<std::byte> bytes) : m_bytes(std::move(bytes)) {}
    explicit MemoryStream(std::span<const std::uint8_t> bytes);

    std::int64_t Size() const noexcept override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::int64_t Position() const noexcept override { return m_position; }
    void Seek(std::int64_t position) override;
    std::size_t Read(std::span<std::byte> buffer) override;
    bool ReadAt(std::int64_t offset, std::span<std::byte> buffer) const override;

private:
    std::vector<std::byte> m_bytes;
    std::int64_t m_position = 0;
};

} // namespace vantorel
