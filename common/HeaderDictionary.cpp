/*
 * Keeps header entries in a vector, for their order, and finds them through a hash map from
 * upper-cased key to vector position. Lookups and changes fold the key first, so "exptime" and
 * "EXPTIME" meet in one entry. The two containers must change together, since a position from the
 * map indexes the vector unchecked.
 */
#include "HeaderDictionary.h"

namespace vantorel {

std::string FoldKey(std::string_view key) {
    std::string folded(key);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

void HeaderDictionary::Set(std::string key, std::string value) {
    auto folded = FoldKey(key);
    if (auto it = m_index.find(folded); it != m_index.end()) {
        m_entries[it->second].second = std::move(value);
        return;
    }
    m_index.emplace(std::move(folded), m_entries.size());
    m_entries.emplace_back(std::move(key), std::move(value));
}

// The pointer goes into the vector, so a Set that adds a key, or a Remove, can leave it dangling.
const std::string* HeaderDictionary::Find(std::string_view key) const {
    auto it = m_index.find(FoldKey(key));
    return it == m_index.end() ? nullptr : &m_entries[it->second].second;
}

bool HeaderDictionary::Remove(std::string_view key) {
    auto it = m_index.find(FoldKey(key));
    if (it == m_index.end())
        return false;
    const std::size_t position = it->second;
    m_index.erase(it);
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(position));
    // Later entries have moved down one place: after removing position 1, the entry at 3 is found
    // at 2.
    for (auto& [folded, index] : m_index)
        if (index > position)
            --index;
    return true;
}

} // namespace vantorel
