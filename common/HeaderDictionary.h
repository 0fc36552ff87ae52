#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel {

// Upper-cases ASCII letters; every other byte stays as it is.
std::string FoldKey(std::string_view key);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) noexcept;

// A frame's header: text keys compared ignoring letter case, text values (never absent; an empty card value is
// ""). A later Set with the same key (in any letter case) replaces the value but keeps the key's first spelling
// and position, so iteration gives the keys in the order they first appeared.
class HeaderDictionary {
public:
    using Entry = std::pair<std::string, std::string>;

    void Set(std::string key, std::string value);
    // The value, or nullptr when the key is absent.
    const std::string* Find(std::string_view key) const;
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }
    bool Remove(std::string_view key);

    std::size_t Size() const noexcept { return m_entries.size(); }
    bool Empty() const noexcept { return m_entries.empty(); }
    std::vector<Entry>::const_iterator begin() const noexcept { return m_entries.begin(); }
    std::vector<Entry>::const_iterator end() const noexcept { return m_entries.end(); }

private:
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::size_t> m_index; // folded key -> position in m_entries
};

} // namespace vantorel
