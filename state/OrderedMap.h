#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

// A small map from text to V that iterates in the order of insertion and compares keys exactly
// (case-sensitively). Setting an existing key replaces its value in place. Look-ups are linear: the maps of the
// settings hold a few dozen entries.
template <typename V>
class OrderedMap {
public:
    using Entry = std::pair<std::string, V>;

    void Set(std::string key, V value) {
        if (V* existing = Find(key)) {
            *existing = std::move(value);
            return;
        }
        m_entries.emplace_back(std::move(key), std::move(value));
    }
    V* Find(std::string_view key) {
        const auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
        return it == m_entries.end() ? nullptr : &it->second;
    }
    const V* Find(std::string_view key) const { return const_cast<OrderedMap*>(this)->Find(key); }
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }
    bool Remove(std::string_view key) {
        const auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
        if (it == m_entries.end())
            return false;
        m_entries.erase(it);
        return true;
    }
    void Clear() noexcept { m_entries.clear(); }
    std::size_t Size() const noexcept { return m_entries.size(); }
    bool Empty() const noexcept { return m_entries.empty(); }
    typename std::vector<Entry>::const_iterator begin() const noexcept { return m_entries.begin(); }
    typename std::vector<Entry>::const_iterator end() const noexcept { return m_entries.end(); }

    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

private:
    std::vector<Entry> m_entries;
};

} // namespace vantorel
