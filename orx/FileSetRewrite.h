// Rewriting a file set (a shapefile's ".shp/.shx/.dbf/...", a native set's
// four files) without ever losing the old one: every member is written under
// a hidden sibling name (".NAME.KIND-new.EXT"), and only when the whole set is
// complete and flushed are the members renamed over the old ones. Until then
// the old set stays as it was, whatever happens to the writer (a full disk,
// a kill).
//
// One writer per set at a time: Begin takes an exclusive lock on
// ".NAME.KIND-new.lock" and fails when another live writer holds it. Holding
// the lock, whatever an interrupted earlier write of the same set left behind
// (its temporary members and their own side files) is removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class CFileSetRewrite {
public:
    CFileSetRewrite() = default;
    ~CFileSetRewrite();  // an unfinished rewrite is abandoned
    CFileSetRewrite(const CFileSetRewrite&) = delete;
    CFileSetRewrite& operator=(const CFileSetRewrite&) = delete;

    // folder and name of the set; kind tells set kinds of one name apart
    // ("shp", "orx"). False when the lock cannot be taken.
    bool Begin(const std::filesystem::path& folder, const std::string& name, const std::string& kind);
    bool Active() const { return m_lockFd >= 0; }

    // The temporary name of the member that will replace target; the member
    // is remembered for Commit.
    std::filesystem::path Member(const std::filesystem::path& target);
    // A file of the old set that the new set has no member for and that would
    // describe the old data (a spatial index of the old ".shp"): removed by
    // Commit after the renames.
    void Obsolete(const std::filesystem::path& target) { m_obsolete.push_back(target); }

    // Flushes every member to disk and renames each over its target, then
    // removes the obsolete files and the lock. False (old files untouched
    // as far as no rename was made) when a member is missing or cannot be
    // synced or renamed.
    bool Commit();
    // Removes every temporary member and the lock; the old set stays.
    void Abandon();

private:
    void RemoveLeftovers();
    void Unlock();

    std::filesystem::path m_folder;
    std::string m_prefix;  // ".NAME.KIND-new."
    std::filesystem::path m_lockPath;
    int m_lockFd = -1;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_members;  // temp, target
    std::vector<std::filesystem::path> m_obsolete;
};
