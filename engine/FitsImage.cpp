/*
 * Reads header values that may be stored under several alternative keys, with GetDouble parsing
 * whatever text Get settles on.
 */
#include "engine/FitsImage.h"

#include "common/Numeric.h"

namespace vantorel {

std::optional<std::string> FitsImage::Get(std::initializer_list<std::string_view> keys) const {
    // A null Header answers like one without the keys.
    if (!Header)
        return std::nullopt;
    for (auto key : keys) {
        const std::string* value = Header->Find(key);
        if (value && !value->empty())
            return *value;
    }
    return std::nullopt;
}

std::optional<double> FitsImage::GetDouble(std::initializer_list<std::string_view> keys) const {
    auto text = Get(keys);
    if (!text)
        return std::nullopt;
    return ParseDouble(*text);
}

} // namespace vantorel
