// A registry of the test's own: the layer is pointed at a file in a fresh
// temporary folder for the life of the object, and back at its default
// place afterwards. On Windows the registry is the system's, and the file's
// path stands for a key of the test's own (see setRegistryFile); clear(),
// stored() and block() work on either, the file helpers only where the
// registry is a file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/registry.h"
#include "compat/registry_format.h"
#include "support/testplatform.h"
#include "support/testsupport.h"

namespace sw::test {

class ScratchRegistry {
public:
    ScratchRegistry() : m_file(m_dir.path() + "/config/splicewright/registry.reg") { plat::setRegistryFile(m_file); }
    ~ScratchRegistry() { plat::setRegistryFile({}); }
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    const TempDir& dir() const { return m_dir; }
    const std::string& file() const { return m_file; }
    std::string folder() const { return m_dir.path() + "/config/splicewright"; }

    // Empties the registry, as a first start finds it.
    void clear() const { clearRegistry(); }

    // What the registry holds, read without the layer.
    plat::regfile::Contents stored() const { return storedRegistry(); }

    // Makes opening or creating a key fail from now on.
    void block()
    {
        blockRegistry(m_dir.path());
        m_file = plat::registryFile();
    }

    // Points the layer at another file (for a folder made unusable).
    void redirect(const std::string& file)
    {
        m_file = file;
        plat::setRegistryFile(m_file);
    }

    // Puts bytes of the test's choosing in the registry file's place.
    void writeRaw(const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(m_file).parent_path());
        writeFile(m_file, bytes);
    }

    void put(const std::string& key, const std::string& name, std::uint32_t type, const std::string& data) const
    {
        plat::RegKey::openOrCreate(key).setValue(name, type, data);
    }
    std::optional<plat::RegValue> get(const std::string& key, const std::string& name) const
    {
        return plat::RegKey::openOrCreate(key).queryValue(name);
    }

    // The names in the registry's folder, sorted; empty when it is missing.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The damaged files moved aside in the registry's folder, as full paths,
    // sorted.
    std::vector<std::string> damagedFiles() const
    {
        std::vector<std::string> paths;
        for (const std::string& name : folderEntries()) {
            if (name.find(".damaged-") != std::string::npos)
                paths.push_back(folder() + "/" + name);
        }
        return paths;
    }

private:
    TempDir m_dir;
    std::string m_file;
};

// The bytes as the registry file writes them, for readable failures.
inline std::string hexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

} // namespace sw::test
