// An ordered list of byte strings, each with a small data word beside it
// (the finder keeps an entry's attributes there). Never sorted; duplicates
// allowed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sw {

class TStringList {
public:
    int Count() const noexcept { return static_cast<int>(m_strings.size()); }
    const std::string& Strings(int index) const { return m_strings.at(static_cast<std::size_t>(index)); }
    std::uint32_t Objects(int index) const { return m_objects.at(static_cast<std::size_t>(index)); }
    int Add(std::string text, std::uint32_t object = 0)
    {
        m_strings.push_back(std::move(text));
        m_objects.push_back(object);
        return Count() - 1;
    }
    void Clear() noexcept
    {
        m_strings.clear();
        m_objects.clear();
    }
    void Assign(const TStringList& other)
    {
        m_strings = other.m_strings;
        m_objects = other.m_objects;
    }

private:
    std::vector<std::string> m_strings;
    std::vector<std::uint32_t> m_objects;
};

} // namespace sw
