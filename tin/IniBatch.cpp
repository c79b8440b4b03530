/*
 * Keeps the ini text as a list of blocks, a preamble and then one per header line, and edits it
 * through two indexes: upper-case section name to block number and, inside a block, upper-case key
 * to line number. Load fills both and has to come first, since Save writes to the path Load
 * resolved. The indexes hold positions, so edits must not shift what they name: a removed block is
 * emptied in place, and a new line goes in below the last indexed one.
 */
#include "IniBatch.h"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "AtomicFile.h"
#include "PathResolve.h"

namespace tinini {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Blanks around the brackets are allowed and "[]" is a header with an empty name; "[a] ; note" is
// an ordinary line, as it does not end in a bracket.
bool isHeader(std::string_view t)
{
    t = trim(t);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

}  // namespace

// Only one of list and table holds keys at a time, so a filled table settles the look-up alone.
// The pointer is good until the next add, which may move the entries.
const size_t* IniEditor::Keys::find(const std::string& key) const
{
    if (!table.empty()) {
        const auto it = table.find(key);
        return it == table.end() ? nullptr : &it->second;
    }
    for (const auto& [name, line] : list)
        if (name == key) return &line;
    return nullptr;
}

void IniEditor::Keys::add(std::string key, size_t line)
{
    if (!table.empty()) {
        table.emplace(std::move(key), line);
        return;
    }
    if (find(key)) return;
    list.emplace_back(std::move(key), line);
    // The 33rd key moves the section over to the table; the swap also frees the list's memory.
    if (list.size() > kListed) {
        table.reserve(list.size() * 2);
        for (auto& [name, at] : list) table.emplace(std::move(name), at);
        std::vector<std::pair<std::string, size_t>>().swap(list);
    }
}

void IniEditor::addLine(Block& block, std::string line)
{
    // t looks into line's own characters, so the key has to be copied out before line is moved at
    // the end.
    const std::string_view t = trim(line);
    const size_t at = block.lines.size();
    if (!t.empty()) {
        block.lastNonEmpty = at;
        const size_t eq = t.find('=');
        if (eq != std::string_view::npos) block.keys.add(upper(trim(t.substr(0, eq))), at);
    }
    block.lines.push_back(std::move(line));
}

bool IniEditor::Load(const char* path)
{
    m_blocks.clear();
    m_sections.clear();
    m_path = path ? vortana::ResolvePath(path).string() : std::string();
    if (m_path.empty()) return false;
    std::string content;
    if (std::FILE* in = std::fopen(m_path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) content.append(buf, n);
        const bool failed = std::ferror(in) != 0;
        std::fclose(in);
        if (failed) return false;
    }
    // One CRLF anywhere makes every line end in CRLF when written back.
    m_eol = content.find("\r\n") != std::string::npos || content.empty() ? "\r\n" : "\n";
    m_blocks.emplace_back();  // the lines before the first header
    for (size_t at = 0; at < content.size();) {
        size_t nl = content.find('\n', at);
        // Text without a final newline still yields its last line: "a\nb" gives two lines, and so
        // does "a\nb\n", with no empty third.
        if (nl == std::string::npos) nl = content.size();
        std::string line = content.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = nl + 1;
        if (isHeader(line)) {
            const std::string_view t = trim(line);
            // emplace keeps the first entry, so a repeated header gets its own block but Set goes
            // on editing the first.
            m_sections.emplace(upper(trim(t.substr(1, t.size() - 2))), m_blocks.size());
            m_blocks.emplace_back();
            m_blocks.back().lines.push_back(std::move(line));
            continue;
        }
        Block& block = m_blocks.back();
        if (&block == &m_blocks.front()) block.lines.push_back(std::move(line));
        else addLine(block, std::move(line));
    }
    return true;
}

void IniEditor::Set(const char* section, const char* key, const char* value)
{
    std::string line = std::string(key) + "=" + value;
    const std::string name = upper(trim(section));
    const auto found = m_sections.find(name);
    if (found == m_sections.end()) {
        m_sections.emplace(name, m_blocks.size());
        m_blocks.emplace_back();
        m_blocks.back().lines.push_back(std::string("[") + section + "]");
        addLine(m_blocks.back(), std::move(line));
        return;
    }
    Block& block = m_blocks[found->second];
    std::string keyName = upper(trim(key));
    if (const size_t* k = block.keys.find(keyName)) {
        block.lines[*k] = std::move(line);
        return;
    }
    // After the section's last line with text; only blank lines follow it,
    // so no key moves.
    const size_t at = block.lastNonEmpty + 1;
    block.lines.insert(block.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    block.keys.add(std::move(keyName), at);
    block.lastNonEmpty = at;
}

void IniEditor::RemoveSection(const char* section)
{
    const auto found = m_sections.find(upper(trim(section)));
    if (found == m_sections.end()) return;
    // Erasing the block would shift the number of each later section. A later Set of this name
    // starts a new block at the end.
    m_blocks[found->second] = Block{};
    m_sections.erase(found);
}

std::string IniEditor::Text() const
{
    std::string out;
    size_t size = 0;
    for (const Block& block : m_blocks)
        for (const std::string& line : block.lines) size += line.size() + m_eol.size();
    out.reserve(size);
    for (const Block& block : m_blocks)
        for (const std::string& line : block.lines) out += line, out += m_eol;
    return out;
}

bool IniEditor::Save() const
{
    if (m_path.empty()) return false;
    const std::string out = Text();
    vortana::AtomicFileWriter writer(m_path);
    if (!writer.IsOpen() || !writer.Write(out.data(), out.size())) return false;
    return writer.Commit();
}

}  // namespace tinini
