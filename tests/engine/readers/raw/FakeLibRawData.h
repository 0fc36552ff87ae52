#pragma once

// A zeroed stand-in for LibRaw's libraw_data_t, large enough for every offset the reader uses, with typed writes
// at those offsets: lets the tests drive the layout checks, the header and the area rules without LibRaw.

#include "engine/readers/RawLayout.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vantorel::test {

class FakeLibRawData {
public:
    explicit FakeLibRawData(const RawOffsets& offsets = RawLayout::kRelease021)
        : m_offsets(offsets), m_words(200000 / sizeof(std::uint64_t), 0) {
        // LibRaw's value for an unknown temperature.
        Put<float>(m_offsets.CameraTemperature, -1000.0f);
        Put<float>(m_offsets.SensorTemperature, -1000.0f);
        Put<std::uint16_t>(m_offsets.CropLeft, 65535);
        Put<std::uint16_t>(m_offsets.CropTop, 65535);
        PutText(m_offsets.Cdesc, "RGBG");
    }

    void* Handle() { return m_words.data(); }
    const RawOffsets& Offsets() const { return m_offsets; }

    template <typename T>
    void Put(std::size_t offset, T value) {
        std::memcpy(reinterpret_cast<unsigned char*>(m_words.data()) + offset, &value, sizeof(T));
    }
    void PutText(std::size_t offset, const std::string& text) {
        std::memcpy(reinterpret_cast<unsigned char*>(m_words.data()) + offset, text.c_str(), text.size() + 1);
    }

    // Raw array, visible area and first inset crop (65535, 65535, 0, 0 for none).
    void SetSizes(int rawWidth, int rawHeight, int left, int top, int width, int height) {
        Put<std::uint16_t>(m_offsets.RawWidth, static_cast<std::uint16_t>(rawWidth));
        Put<std::uint16_t>(m_offsets.RawHeight, static_cast<std::uint16_t>(rawHeight));
        Put<std::uint16_t>(m_offsets.LeftMargin, static_cast<std::uint16_t>(left));
        Put<std::uint16_t>(m_offsets.TopMargin, static_cast<std::uint16_t>(top));
        Put<std::uint16_t>(m_offsets.Width, static_cast<std::uint16_t>(width));
        Put<std::uint16_t>(m_offsets.Height, static_cast<std::uint16_t>(height));
    }
    void SetCrop(int left, int top, int width, int height) {
        Put<std::uint16_t>(m_offsets.CropLeft, static_cast<std::uint16_t>(left));
        Put<std::uint16_t>(m_offsets.CropTop, static_cast<std::uint16_t>(top));
        Put<std::uint16_t>(m_offsets.CropWidth, static_cast<std::uint16_t>(width));
        Put<std::uint16_t>(m_offsets.CropHeight, static_cast<std::uint16_t>(height));
    }

private:
    RawOffsets m_offsets;
    std::vector<std::uint64_t> m_words;
};

} // namespace vantorel::test
