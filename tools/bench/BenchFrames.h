#pragma once

// Synthetic frames for the benchmarks: a star field of Gaussian stars on a noisy sky, written as 16-bit FITS or
// compressed XISF.

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::bench {

// A small fast generator (splitmix64) so that a 24-MP field is made in well under a second, the same every run.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // Approximately normal: the sum of four uniforms, scaled to unit variance (plenty for a sky background).
    double Normal() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508075688772; }

private:
    std::uint64_t m_state;
};

struct StarField {
    int Width = 6000;
    int Height = 4000;
    int Stars = 2000;
    double Sky = 1000;    // sky level, ADU
    double Noise = 12;    // sky noise, ADU
    double Sigma = 1.6;   // Gaussian sigma of every star, pixels (FWHM about 3.8)
    double MinPeak = 300; // star peaks are spread evenly in log between these, ADU above the sky
    double MaxPeak = 30000;
    std::uint64_t Seed = 20241217;
};

// The field as unsigned 16-bit values (clipped to 0..65535), row-major, row 0 first.
inline std::vector<std::uint16_t> MakeStarField(const StarField& field) {
    const std::size_t width = static_cast<std::size_t>(field.Width);
    std::vector<float> plane(width * static_cast<std::size_t>(field.Height));
    Random random(field.Seed);
    for (float& value : plane)
        value = static_cast<float>(field.Sky + field.Noise * random.Normal());
    const int radius = static_cast<int>(std::ceil(field.Sigma * 5));
    for (int s = 0; s < field.Stars; ++s) {
        const double cx = radius + random.Uniform() * (field.Width - 2 * radius - 1);
        const double cy = radius + random.Uniform() * (field.Height - 2 * radius - 1);
        const double peak = field.MinPeak * std::pow(field.MaxPeak / field.MinPeak, random.Uniform());
        for (int y = int(cy) - radius; y <= int(cy) + radius; ++y)
            for (int x = int(cx) - radius; x <= int(cx) + radius; ++x) {
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                plane[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] +=
                    static_cast<float>(peak * std::exp(-r2 / (2 * field.Sigma * field.Sigma)));
            }
    }
    std::vector<std::uint16_t> samples(plane.size());
    for (std::size_t i = 0; i < plane.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(std::clamp(std::lround(plane[i]), 0L, 65535L));
    return samples;
}

// Writes the samples as a BITPIX 16 FITS frame with BZERO 32768 (unsigned data), as cameras save them.
inline void WriteFits16(const std::string& path, const std::vector<std::uint16_t>& samples, int width, int height) {
    auto card = [](std::string key, const std::string& value) {
        key.resize(8, ' ');
        std::string text = key + "= " + value;
        text.resize(80, ' ');
        return text;
    };
    std::string header = card("SIMPLE", "T") + card("BITPIX", "16") + card("NAXIS", "2") +
                         card("NAXIS1", std::to_string(width)) + card("NAXIS2", std::to_string(height)) +
                         card("BZERO", "32768") + card("BSCALE", "1") + card("IMAGETYP", "'Light Frame'") +
                         card("EXPTIME", "120") + card("FOCALLEN", "530") + card("XPIXSZ", "3.76");
    std::string end = "END";
    end.resize(80, ' ');
    header += end;
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');

    std::string data(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto stored = static_cast<std::uint16_t>(samples[i] ^ 0x8000u); // value - 32768 as two's complement
        data[2 * i] = static_cast<char>(stored >> 8);
        data[2 * i + 1] = static_cast<char>(stored & 0xFF);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Writes the samples as a one-channel UInt16 XISF frame (little-endian, as XISF stores them), its data block
// byte-shuffled and compressed with `codec` ("zlib" or "lz4") in `blocks` independent sub-blocks (1: one stream,
// the ordinary case), with the FITS frame's header keywords.
inline void WriteXisf16(const std::string& path, const std::vector<std::uint16_t>& samples, int width, int height,
                        const std::string& codec, int blocks = 1) {
    const std::size_t items = samples.size();
    std::vector<std::uint8_t> shuffled(items * 2);
    for (std::size_t i = 0; i < items; ++i) {
        shuffled[i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
        shuffled[items + i] = static_cast<std::uint8_t>(samples[i] >> 8);
    }
    std::vector<std::uint8_t> packed;
    std::string subblocks;
    const std::size_t chunk =
        (shuffled.size() + static_cast<std::size_t>(blocks) - 1) / static_cast<std::size_t>(blocks);
    for (std::size_t start = 0; start < shuffled.size(); start += chunk) {
        const std::size_t length = std::min(chunk, shuffled.size() - start);
        std::vector<std::uint8_t> part;
        if (codec == "zlib") {
            uLongf size = compressBound(static_cast<uLong>(length));
            part.resize(size);
            if (compress2(part.data(), &size, shuffled.data() + start, static_cast<uLong>(length), 6) != Z_OK)
                throw std::runtime_error("zlib compression failed");
            part.resize(size);
        } else {
            part.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(length))));
            const int size = LZ4_compress_default(reinterpret_cast<const char*>(shuffled.data() + start),
                                                  reinterpret_cast<char*>(part.data()), static_cast<int>(length),
                                                  static_cast<int>(part.size()));
            if (size <= 0)
                throw std::runtime_error("LZ4 compression failed");
            part.resize(static_cast<std::size_t>(size));
        }
        if (!subblocks.empty())
            subblocks += ":";
        subblocks += std::to_string(part.size()) + "," + std::to_string(length);
        packed.insert(packed.end(), part.begin(), part.end());
    }

    constexpr std::size_t kDataAt = 4096; // the block's position: room for the header before it
    auto keyword = [](const std::string& name, const std::string& value) {
        return "<FITSKeyword name=\"" + name + "\" value=\"" + value + "\" comment=\"\"/>";
    };
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xisf version=\"1.0\" "
        "xmlns=\"http://www.pixinsight.com/xisf\"><Image geometry=\"" +
        std::to_string(width) + ":" + std::to_string(height) +
        ":1\" sampleFormat=\"UInt16\" colorSpace=\"Gray\" location=\"attachment:" + std::to_string(kDataAt) + ":" +
        std::to_string(packed.size()) + "\" compression=\"" + codec + "+sh:" + std::to_string(shuffled.size()) +
        ":2\"" + (blocks > 1 ? " subblocks=\"" + subblocks + "\"" : std::string()) + ">" +
        keyword("IMAGETYP", "'Light Frame'") + keyword("EXPTIME", "120") + keyword("FOCALLEN", "530") +
        keyword("XPIXSZ", "3.76") + "</Image></xisf>";
    if (16 + xml.size() > kDataAt)
        throw std::runtime_error("XISF header too long");
    std::string file = "XISF0100";
    const auto length = static_cast<std::uint32_t>(xml.size());
    for (int b = 0; b < 4; ++b)
        file += static_cast<char>((length >> (8 * b)) & 0xFF);
    file += std::string(4, '\0');
    file += xml;
    file.resize(kDataAt, '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A temporary folder removed with its content at the end.
class BenchFolder {
public:
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace vantorel::bench
