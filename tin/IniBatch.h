// Key writes to an ini file gathered in memory and written once: the file is
// read when the batch starts, each key is set as the one-key writer would
// set it (same lines, same order, same line endings), and Save replaces the
// file atomically. Setting a key costs no more than a lookup, so a model
// with thousands of element sections is written in time linear in its size.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "TinExport.h"

namespace tinini {

class QZTIN2_API IniEditor {
public:
    // Reads path (a missing file is an empty one); false when it exists but
    // cannot be read.
    bool Load(const char* path);
    void Set(const char* section, const char* key, const char* value);
    // Drops the section (its first occurrence) with all its keys.
    void RemoveSection(const char* section);
    // Writes the whole text through a temporary sibling and a rename.
    bool Save() const;
    std::string Text() const;

private:
    // A section's keys (upper case) with their lines. An element section
    // has about a dozen: they are looked up in a plain list, and only a
    // section of many more keys gets a hash table (a table for each of ten
    // thousand sections made most of the cost of a model's keys).
    struct Keys {
        std::vector<std::pair<std::string, size_t>> list;
        std::unordered_map<std::string, size_t> table;  // filled past kListed keys
        static constexpr size_t kListed = 32;
        const size_t* find(const std::string& key) const;
        // Files the key at line unless it is there already (the first line
        // of a key stays the one it names).
        void add(std::string key, size_t line);
    };
    struct Block {
        std::vector<std::string> lines;  // the header first, except in the preamble
        Keys keys;
        size_t lastNonEmpty = 0;
    };
    void addLine(Block& block, std::string line);

    std::string m_path, m_eol = "\r\n";
    std::vector<Block> m_blocks;
    std::unordered_map<std::string, size_t> m_sections;
};

}  // namespace tinini
