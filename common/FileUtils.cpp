/*
 * Handles path texts, files, folders, temporary names, split texts and variants for callers that
 * may hold Windows-style paths on a POSIX system. Path texts are cut and joined as texts, and
 * ResolvePath turns them into native paths when the disk is touched. Listing, searching, copying
 * and deleting share one sorted folder reader. The file splitter builds on the path functions and
 * undoes its own output when a step fails. The profile name, the message pump and the numeric
 * locale are process-wide.
 */
#include "FileUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fnmatch.h>
#include <locale.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AtomicFile.h"
#include "BuildVariant.h"
#include "DateTime.h"
#include "PathResolve.h"
#include "TempFiles.h"

namespace fs = std::filesystem;
using vortana::ResolvePath;

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// The separator to join with: the one the caller's text already uses.
char sepOf(const CString& text)
{
    // With both kinds present the last one decides: in "C:\data/maps" the backslash is at 2 and
    // the slash at 7, so '/' is used.
    int back = text.ReverseFind('\\'), fwd = text.ReverseFind('/');
    if (back < 0 && fwd < 0) {
        // A bare drive ("C:") is Windows form.
        return text.GetLength() >= 2 && text[1] == ':' ? '\\' : '/';
    }
    return back > fwd ? '\\' : '/';
}

CString joinPath(const CString& folder, const char* name)
{
    // An empty folder must give the bare name: a separator in front would turn a relative name
    // into a rooted one.
    if (folder.IsEmpty()) return CString(name);
    if (isSep(folder[folder.GetLength() - 1])) return folder + name;
    return folder + sepOf(folder) + name;
}

fs::path resolved(const char* path) { return ResolvePath(path ? path : ""); }

bool statOk(const char* path, struct stat& st)
{
    // An empty path is refused before ResolvePath sees it, so the answer does not depend on how
    // that function treats empty text.
    if (!path || !*path) return false;
    return ::stat(resolved(path).c_str(), &st) == 0;
}

bool isBareDrive(const char* p)
{
    // True for "C:", "C:\" and "C:/", false for "C:\data". The tests run left to right, so no
    // character after the terminating zero is read.
    return p && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\0' || (isSep(p[2]) && p[3] == '\0'));
}

locale_t cLocale()
{
    // Made once and kept for the life of the process. VariantToDouble parses with it, so '.' is
    // the decimal point whatever locale the process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::mutex& profileMutex()
{
    // Guards profileName(); both functions that touch that text hold this lock.
    static std::mutex m;
    return m;
}
CString& profileName()
{
    static CString s;
    return s;
}

std::function<int()>& messagePump()
{
    static std::function<int()> pump;
    return pump;
}

struct DirEntry {
    std::string name;
    bool folder;
};

// Entries of a folder (resolved), sorted case-insensitively, "." and ".." left out.
std::vector<DirEntry> listDir(const char* folder)
{
    std::vector<DirEntry> out;
    std::error_code ec;
    // An error ends the loop without a report: a folder that cannot be opened gives an empty list,
    // and one that fails midway gives the entries read so far.
    for (fs::directory_iterator it(resolved(folder), ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code, so one entry whose type cannot be read counts as a file and does
        // not end the loop. Links are followed: a link to a folder is a folder here.
        std::error_code ec2;
        out.push_back({it->path().filename().string(), it->is_directory(ec2)});
    }
    // The file system gives entries in no fixed order. The byte comparison breaks ties, so "A.txt"
    // and "a.txt" keep the same order on every run.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) {
        int c = strcasecmp(a.name.c_str(), b.name.c_str());
        return c ? c < 0 : a.name < b.name;
    });
    return out;
}

bool matches(const char* pattern, const std::string& name)
{
    std::string p = pattern && *pattern ? pattern : "*";
    // fnmatch would demand a dot for "*.*" and miss "README"; in Windows usage that pattern means
    // every file.
    if (p == "*.*") p = "*";
    return fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

bool inArray(const CStringArray& a, const CString& s)
{
    // A linear scan, run for each name added, so the cost of a listing grows with the square of
    // its length.
    for (const auto& x : a)
        if (x == s) return true;
    return false;
}

}  // namespace

// --- path texts ---------------------------------------------------------

void SplitPath(const char* path, CString* folder, CString* name, CString* extension)
{
    const CString p(path ? path : "");
    int cut = -1;
    for (int i = p.GetLength() - 1; i >= 0; --i)
        if (isSep(p[i])) { cut = i; break; }
    // A drive without a separator ("C:x.txt") ends the folder part too.
    int nameStart = cut + 1;
    if (cut < 0 && p.GetLength() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') nameStart = 2;
    if (folder) {
        if (cut >= 0) *folder = p.Left(cut);        // closing separator removed
        else *folder = p.Left(nameStart);            // "C:" or empty
    }
    const CString file = p.Mid(nameStart);
    // Searched in the file part alone, so a dot in a folder name is not taken for an extension.
    // "C:\data\map.tar.gz" gives folder "C:\data", name "map.tar" and extension "gz"; ".profile"
    // gives an empty name and extension "profile".
    const int dot = file.ReverseFind('.');
    if (name) *name = dot >= 0 ? file.Left(dot) : file;
    if (extension) *extension = dot >= 0 ? file.Mid(dot + 1) : CString();
}

CString GetFolderFromPath(const char* path)
{
    CString f;
    SplitPath(path, &f, nullptr, nullptr);
    return f;
}

CString GetFileNameFromPath(const char* path)
{
    CString n;
    SplitPath(path, nullptr, &n, nullptr);
    return n;
}

CString GetExtensionFromPath(const char* path)
{
    CString e;
    SplitPath(path, nullptr, nullptr, &e);
    return e;
}

CString ReplaceFileExtension(const char* path, const char* extension)
{
    CString folder, name;
    SplitPath(path, &folder, &name, nullptr);
    CString out;
    if (!folder.IsEmpty()) {
        // Rejoin with the separator that closed the folder in the caller's text.
        const CString p(path);
        char sep = folder.GetLength() < p.GetLength() && isSep(p[folder.GetLength()]) ? p[folder.GetLength()] : sepOf(folder);
        out = folder + sep;
    }
    out += name;
    // Both "bat" and ".bat" give "map.bat". A null extension leaves "map", while an empty text
    // still adds the dot and gives "map.".
    if (extension) {
        if (extension[0] == '.') out += extension;
        else out += CString(".") + extension;
    }
    return out;
}

BOOL IsValidFileName(const char* path)
{
    return GetFileNameFromPath(path).FindOneOf("\\/:*?\"<>|") < 0 ? TRUE : FALSE;
}

void DecodeUrlEscapes(CString& t)
{
    // Only these escapes are decoded; others stay as written. No replacement yields '%' or a hex
    // digit, so none can complete another escape and the order of the calls is free. Adding "%25"
    // would end that.
    t.Replace("%20", " ");
    t.Replace("%22", "\"");
    t.Replace("%23", "#");
    t.Replace("%24", "$");
    t.Replace("%5F", "_");
    t.Replace("%5f", "_");
    t.Replace("%2E", ".");
    t.Replace("%2e", ".");
    t.Replace("%2C", ",");
    t.Replace("%2c", ",");
    t.Replace("%2F", "/");
    t.Replace("%2f", "/");
    t.Replace("%3A", ":");
    t.Replace("%3a", ":");
}

BOOL TakeFirstPathComponent(CString& path, CString* component)
{
    // The component is emptied before the path is read, so the two must not be the same string.
    if (component) component->Empty();
    if (path.IsEmpty()) return FALSE;
    if (path[0] == '/') {
        // A rooted native path: the root is its own first component.
        int n = 0;
        while (n < path.GetLength() && isSep(path[n])) ++n;
        if (component) *component = "/";
        path = path.Mid(n);
        return TRUE;
    }
    int start = 0;
    while (start < path.GetLength() && isSep(path[start])) ++start;
    // Nothing but backslashes was left: the text is emptied and FALSE ends the caller's loop.
    if (start >= path.GetLength()) {
        path.Empty();
        return FALSE;
    }
    // Repeated calls eat the path from the front: "C:\data\maps" yields "C:\", then "data", then
    // "maps", and the next call returns FALSE on the empty rest.
    int end = start;
    while (end < path.GetLength() && !isSep(path[end])) ++end;
    CString comp = path.Mid(start, end - start);
    // The closing backslash makes the drive mean its root, and callers that rebuild the path see
    // it and add no second separator.
    if (comp.GetLength() == 2 && std::isalpha(static_cast<unsigned char>(comp[0])) && comp[1] == ':') comp += '\\';
    if (component) *component = comp;
    path = end < path.GetLength() ? path.Mid(end + 1) : CString();
    return TRUE;
}

CString GetLongPath(const char* path)
{
    CString rest(path ? path : "");
    const char sep = sepOf(rest);
    CString built, comp;
    bool first = true;
    while (TakeFirstPathComponent(rest, &comp)) {
        if (!first) {
            // Each prefix that is an existing folder takes the last name of its resolved path. A
            // closing file name, a name not on disk and the first component stay as given.
            const CString candidate = joinPath(built, comp);
            std::error_code ec;
            const fs::path real = ResolvePath(candidate.c_str());
            if (fs::is_directory(real, ec)) comp = CString(real.filename().string());
        }
        if (built.IsEmpty() || isSep(built[built.GetLength() - 1])) built += comp;
        else built += sep + comp;
        first = false;
    }
    return built;
}

CString GetModuleFolder()
{
    // The folder text is built while the lock is held, so a concurrent SetApplicationProfileName
    // cannot change the name halfway. Empty until a profile name has been set.
    std::lock_guard lock(profileMutex());
    return GetFolderFromPath(profileName());
}

void SetApplicationProfileName(const char* profilePath)
{
    std::lock_guard lock(profileMutex());
    profileName() = profilePath ? profilePath : "";
}

// --- files and folders --------------------------------------------------

BOOL FileExists(const char* path)
{
    struct stat st{};
    return statOk(path, st) ? TRUE : FALSE;
}

int64_t GetFileLength(const char* path)
{
    struct stat st{};
    // A missing file and an empty one both give 0; callers that must tell them apart need
    // FileExists.
    return statOk(path, st) ? static_cast<int64_t>(st.st_size) : 0;
}

// A status query stands in for entering the folder and coming back: the
// answer is the same and the process's current folder is never disturbed.
BOOL FolderExists(const char* path)
{
    if (!path || !*path) return FALSE;
    // A drive alone has to be mapped to its native folder first; the mapped path then goes through
    // the same checks.
    if (isBareDrive(path)) return FolderExists(vortana::MapDrivePath(path).c_str());
    struct stat st{};
    if (!statOk(path, st) || !S_ISDIR(st.st_mode)) return FALSE;
    // Entering a folder needs search permission on it, so a folder that exists but cannot be
    // entered counts as absent.
    return ::access(resolved(path).c_str(), X_OK) == 0 ? TRUE : FALSE;
}

CString GetCurrentFolder()
{
    std::error_code ec;
    return CString(fs::current_path(ec).string());
}

void SetCurrentFolder(const char* path)
{
    // Texts of at most one character, "." and "/" included, change nothing. A failed change is
    // silent as well. The current folder belongs to the whole process, so a change moves the
    // relative paths of other threads too.
    if (!path || std::strlen(path) <= 1) return;
    std::error_code ec;
    fs::current_path(isBareDrive(path) ? fs::path(vortana::MapDrivePath(path)) : resolved(path), ec);
}

BOOL CreateFolderTree(const char* path)
{
    CString rest(path ? path : "");
    const char sep = sepOf(rest);
    CString built, comp;
    while (TakeFirstPathComponent(rest, &comp)) {
        if (built.IsEmpty() || isSep(built[built.GetLength() - 1])) built += comp;
        else built += sep + comp;
        if (!FolderExists(built)) {
            // mkdir also fails when another process made the folder after the check above, so
            // existence is tested again before giving up. Folders already made stay in place when
            // a later one fails.
            if (::mkdir(resolved(built).c_str(), 0777) != 0 && !FolderExists(built)) return FALSE;
        }
    }
    return TRUE;
}

BOOL DeleteFolder(const char* folder)
{
    const fs::path dir = resolved(folder);
    std::error_code ec;
    // Only the files directly inside are removed. A remaining subfolder makes rmdir fail, and
    // FALSE is returned with those files already gone; a file that could not be removed shows up
    // the same way.
    for (const auto& e : listDir(folder))
        if (!e.folder) fs::remove(dir / e.name, ec);
    return ::rmdir(dir.c_str()) == 0 ? TRUE : FALSE;
}

BOOL CopyFolderTree(const char* source, const char* target)
{
    // A target inside the source would be copied into itself without end.
    {
        std::error_code ec;
        // Both paths are made canonical so that links and ".." cannot hide the nesting; the weak
        // form is needed because the target may not exist yet.
        const fs::path src = fs::weakly_canonical(resolved(source), ec);
        const fs::path dst = fs::weakly_canonical(resolved(target), ec);
        // Compares whole components. When the source runs out first or both end together, the
        // target is the source or lies in it: "/a/b" into "/a/b/c" is refused, "/a/b" into "/a/bc"
        // is not.
        auto [s, d] = std::mismatch(src.begin(), src.end(), dst.begin(), dst.end());
        if (!src.empty() && s == src.end()) return FALSE;
    }
    // The result is not needed, since the next line tests what counts: that the target can be
    // entered.
    CreateFolderTree(target);
    if (!FolderExists(target)) return FALSE;
    const CString src(source), dst(target);
    CStringArray files, folders;
    ListFiles(source, "*", &files);
    ListFolders(source, "*", &folders);
    BOOL ok = TRUE;
    // Each entry goes to the same name under the target. Only the leading
    // source folder is replaced: the folder's text may occur again further on
    // in the path and must stay there.
    auto retarget = [&](const CString& p) { return dst + p.Mid(src.GetLength()); };
    for (const auto& f : files) {
        std::error_code ec;
        // A failed copy only marks the result; the remaining files and folders are still tried, so
        // FALSE can come with a partly filled target.
        fs::copy_file(resolved(f), resolved(retarget(f)), fs::copy_options::overwrite_existing, ec);
        if (ec) ok = FALSE;
    }
    for (const auto& d : folders)
        if (!CopyFolderTree(d, retarget(d))) ok = FALSE;
    return ok;
}

BOOL FindFileInFolderTree(const char* folder, CString& fileName)
{
    // The folder itself is tried before its subfolders, which follow depth first in sorted order.
    // fileName goes in as the name sought and comes out as the full path; it changes only on
    // success, so every subfolder is searched for the same name.
    const CString here = joinPath(CString(folder), fileName);
    if (FileExists(here)) {
        fileName = here;
        return TRUE;
    }
    for (const auto& e : listDir(folder)) {
        if (!e.folder) continue;
        if (FindFileInFolderTree(joinPath(CString(folder), e.name.c_str()), fileName)) return TRUE;
    }
    return FALSE;
}

void ListFiles(const char* folder, const char* pattern, CStringArray* files)
{
    if (!files) return;
    const CString f(folder ? folder : "");
    for (const auto& e : listDir(folder)) {
        if (e.folder || !matches(pattern, e.name)) continue;
        CString full = joinPath(f, e.name.c_str());
        // The array is added to, not cleared, so calls with "*.shp" and then "map.*" build one
        // list in which "map.shp" appears once.
        if (!inArray(*files, full)) files->Add(full);
    }
}

void ListFolders(const char* folder, const char* pattern, CStringArray* folders)
{
    if (!folders) return;
    const CString f(folder ? folder : "");
    for (const auto& e : listDir(folder)) {
        if (!e.folder || !matches(pattern, e.name)) continue;
        CString full = joinPath(f, e.name.c_str());
        if (!inArray(*folders, full)) folders->Add(full);
    }
}

namespace {
void listRecursive(const char* folder, const char* pattern, CStringArray* files, bool top)
{
    const CString f(folder ? folder : "");
    const auto entries = listDir(folder);
    // Below the top folder names are always checked against the list. At the top the build variant
    // decides, so a caller passing a filled array may get repeated names there.
    const bool checkDuplicates = !top || vortana::ListRecursiveSkipsTopDuplicates();
    for (const auto& e : entries) {
        if (e.folder || !matches(pattern, e.name)) continue;
        CString full = joinPath(f, e.name.c_str());
        if (!checkDuplicates || !inArray(*files, full)) files->Add(full);
    }
    // Runs after the files of this folder are listed, so they come before those of its subfolders.
    // The folder is read just once for both loops.
    for (const auto& e : entries)
        if (e.folder) listRecursive(joinPath(f, e.name.c_str()), pattern, files, false);
}
}  // namespace

void ListFilesRecursive(const char* folder, const char* pattern, CStringArray* files)
{
    if (files) listRecursive(folder, pattern, files, true);
}

BOOL AppendFileToFile(std::FILE* out, const char* path)
{
    if (!out) return FALSE;
    // Missing and empty files are both refused here, which also keeps the buffer below from having
    // size zero.
    const int64_t len = GetFileLength(path);
    if (len <= 0) return FALSE;
    std::FILE* in = std::fopen(resolved(path).c_str(), "rb");
    if (!in) return FALSE;
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(len, 1 << 20)));
    int64_t written = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (std::fwrite(buf.data(), 1, n, out) != n) break;
        written += static_cast<int64_t>(n);
    }
    std::fclose(in);
    // Compares with the length taken before reading, so a file that shrank or grew meanwhile gives
    // FALSE. Bytes already written stay in the output, which remains open for the caller.
    return written == len ? TRUE : FALSE;
}

BOOL ReadTextLine(std::FILE* in, char* buffer, int bufferSize)
{
    if (!in || !buffer || bufferSize <= 0) return FALSE;
    char line[1023 + 1];
    if (!std::fgets(line, 1023, in)) return FALSE;  // at most 1,022 characters
    size_t len = std::strlen(line);
    // A line too long for the local array has no newline here; its rest stays in the stream and is
    // returned by the next call.
    if (len && line[len - 1] == '\n') line[--len] = '\0';
    // Text beyond bufferSize - 1 characters is dropped, not kept for the next call: a buffer of 10
    // receives 9 characters and the zero. In "abc\r\n" the carriage return becomes a closing
    // blank.
    const size_t keep = std::min(len, static_cast<size_t>(bufferSize - 1));
    for (size_t i = 0; i < keep; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Control characters become blanks; bytes of accented letters stay.
        buffer[i] = (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    }
    buffer[keep] = '\0';
    return TRUE;
}

int ReadHandleItems(void* buffer, int itemSize, int itemCount, int fd)
{
    if (!buffer || itemSize <= 0 || itemCount <= 0) return 0;
    const size_t want = static_cast<size_t>(itemSize) * static_cast<size_t>(itemCount);
    size_t got = 0;
    while (got < want) {
        // read may deliver less than asked, as pipes do, so the loop goes on until the buffer is
        // full or the input ends. A signal only repeats the call; any other error gives 0 even if
        // some bytes have arrived.
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // Only whole items count: with 8-byte items, 20 bytes read give 2, and the 4 bytes left over
    // are already consumed from the handle.
    return static_cast<int>(got / static_cast<size_t>(itemSize));
}

// --- temporary files ------------------------------------------------------

BOOL GetTemporaryFileName(const char* prefix, CString* path)
{
    const fs::path p = vortana::CreateUniqueTempFile(prefix ? prefix : "", "TMP");
    if (p.empty()) {
        if (path) path->Empty();
        return FALSE;
    }
    // Normally the reserved file stays on disk and holds the name. In this variant it is removed,
    // so the name is free again and another process could take it.
    if (vortana::TempNameDeletesReservedFile()) {
        std::error_code ec;
        fs::remove(p, ec);
    }
    if (path) *path = GetLongPath(p.c_str());
    return TRUE;
}

CString GetTemporaryFileNameWithExtension(const char* prefix, const char* extension)
{
    // Created directly under its final name: a rename of the reserved file
    // could land on a name that another process has taken in the meantime.
    const fs::path p = vortana::CreateUniqueTempFile(prefix ? prefix : "", extension ? extension : "");
    // The created file remains on disk, and removing it is up to the caller.
    return p.empty() ? CString() : GetLongPath(p.c_str());
}

// --- texts and variants ---------------------------------------------------

void SplitText(const char* text, char separator, CStringArray* pieces)
{
    if (!pieces) return;
    // The array is cleared before the text is read, so the text must not point into one of its
    // elements.
    pieces->RemoveAll();
    const CString t(text ? text : "");
    int start = 0;
    for (;;) {
        // n separators give n + 1 pieces, empty ones included: "a;;b" yields "a", "" and "b", and
        // an empty text yields one empty piece.
        int hit = t.Find(separator, start);
        if (hit < 0) {
            pieces->Add(t.Mid(start));
            return;
        }
        pieces->Add(t.Mid(start, hit - start));
        start = hit + 1;
    }
}

CString BSTRToCString(const BSTR& text) { return text; }
void BSTRToCString(const BSTR& text, CString& out) { out = text; }

namespace {
CString formatG15(double d)
{
    CString s;
    // Fifteen significant digits hide binary noise: the double 0.1 prints as "0.1". A float
    // widened to double shows its own rounding, so 0.1f prints as "0.100000001490116". From 1E+15
    // on the exponent form appears.
    s.Format("%.15G", d);
    return s;
}

CString currencyText(int64_t scaled)
{
    // Plain decimal amount, no grouping, no trailing zeros.
    const bool neg = scaled < 0;
    // Adding 1 before negating keeps the smallest 64-bit value from overflowing.
    uint64_t u = neg ? static_cast<uint64_t>(-(scaled + 1)) + 1 : static_cast<uint64_t>(scaled);
    CString s;
    // The amount is held in ten-thousandths. -12500 gives "-1", then "2500" trimmed to "25":
    // "-1.25". The sign is printed apart because -500 has whole part 0 and must still read
    // "-0.05"; the zero padding keeps that first 0.
    s.Format("%s%llu", neg ? "-" : "", static_cast<unsigned long long>(u / 10000));
    unsigned frac = static_cast<unsigned>(u % 10000);
    if (frac) {
        CString f;
        f.Format("%04u", frac);
        f.TrimRight('0');
        s += "." + f;
    }
    return s;
}

long clampLong(double d)
{
    // Converting a double that is not a number or out of range is undefined in C++, so these cases
    // are settled before the cast. The limits are those of 32 bits even where long is wider.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return 2147483647L;
    if (d <= -2147483648.0) return -2147483647L - 1;
    return static_cast<long>(d);  // toward zero
}
}  // namespace

double VariantToDouble(const COleVariant& v)
{
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    // Takes the leading number: "12abc" gives 12, "1,5" gives 1, and text without a number gives
    // 0.
    case VT_BSTR: return strtod_l(v.strVal.c_str(), nullptr, cLocale());
    case VT_BOOL: return v.boolVal ? 1.0 : 0.0;
    case VT_DECIMAL: return v.decVal.ToDouble();
    case VT_UI1: return v.bVal;
    // Wider and unsigned integers are what other database drivers hand back
    // for the same columns: give their value rather than 0.
    case VT_I1: return v.cVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    default: return 0.0;
    }
}

long VariantToLong(const COleVariant& v)
{
    switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_R4: return clampLong(v.fltVal);
    case VT_R8: return clampLong(v.dblVal);
    case VT_BSTR: {
        errno = 0;
        // Reads only leading decimal digits, so "3.9" gives 3. The clamp then holds the result to
        // 32 bits: "3000000000" gives 2147483647.
        long long x = std::strtoll(v.strVal.c_str(), nullptr, 10);
        return static_cast<long>(std::clamp<long long>(x, INT32_MIN, INT32_MAX));
    }
    case VT_BOOL: return v.boolVal ? 1 : 0;
    case VT_DECIMAL: return clampLong(std::trunc(v.decVal.ToDouble()));
    case VT_UI1: return v.bVal;
    case VT_I1: return v.cVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return clampLong(v.ulVal);
    case VT_I8: return static_cast<long>(std::clamp<int64_t>(v.llVal, INT32_MIN, INT32_MAX));
    case VT_UI8: return static_cast<long>(std::min<uint64_t>(v.ullVal, INT32_MAX));
    default: return 0;
    }
}

CString VariantToString(const COleVariant& v)
{
    CString s;
    switch (v.vt) {
    case VT_I2: s.Format("%d", v.iVal); return s;
    case VT_I4: s.Format("%ld", static_cast<long>(v.lVal)); return s;
    case VT_R4: return formatG15(static_cast<double>(v.fltVal));
    case VT_R8: return formatG15(v.dblVal);
    case VT_CY: return currencyText(v.cyVal);
    case VT_DATE: return OleDateToText(v.date);
    case VT_BSTR: return v.strVal;
    case VT_BOOL: return v.boolVal ? "1" : "0";
    case VT_DECIMAL: return formatG15(v.decVal.ToDouble());
    case VT_UI1: s.Format("%u", v.bVal); return s;
    case VT_I1: s.Format("%d", v.cVal); return s;
    case VT_UI2: s.Format("%u", v.uiVal); return s;
    case VT_UI4: s.Format("%lu", static_cast<unsigned long>(v.ulVal)); return s;
    case VT_I8: s.Format("%lld", static_cast<long long>(v.llVal)); return s;
    case VT_UI8: s.Format("%llu", static_cast<unsigned long long>(v.ullVal)); return s;
    // Types not listed give an empty text, the same result as an empty string.
    default: return CString();
    }
}

// --- message pump ----------------------------------------------------------

int PumpWaitingMessages()
{
    auto& pump = messagePump();
    return pump ? pump() : 0;
}

// An empty function switches pumping off; PumpWaitingMessages then returns 0.
void SetMessagePump(std::function<int()> pump) { messagePump() = std::move(pump); }

// --- file splitter -----------------------------------------------------------

namespace {

// A name as the joining command line must see it. Plain names stay as they
// are; others are quoted with '%' doubled so the command interpreter takes
// them literally. A name holding '"' cannot be quoted: empty result.
bool batchName(const CString& name, CString& out)
{
    bool plain = !name.IsEmpty();
    for (int i = 0; i < name.GetLength(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A control character such as a line break would cut the joining command in two, so it is
        // refused like the quote.
        if (c == '"' || c < 0x20) return false;
        if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-')) plain = false;
    }
    if (plain) {
        out = name;
        return true;
    }
    CString q = name;
    // "map 50%.shp" becomes "map 50%%.shp" inside quotes; a batch file reads the doubled sign as
    // one.
    q.Replace("%", "%%");
    out = "\"" + q + "\"";
    return true;
}

CString nameWithExtension(const char* path)
{
    CString name, ext;
    SplitPath(path, nullptr, &name, &ext);
    CString s;
    s.Format("%s.%s", name.c_str(), ext.c_str());
    return s;
}

void removeAll(const CStringArray& parts)
{
    // Errors are ignored so that one part that cannot be removed does not keep the others on disk.
    std::error_code ec;
    for (const auto& p : parts) fs::remove(resolved(p), ec);
}

}  // namespace

BOOL SplitFile(const char* path, CStringArray* parts, CString* batchPath, int64_t partSize, BOOL deleteSource)
{
    CStringArray localParts;
    CStringArray& list = parts ? *parts : localParts;
    CString localBatch;
    CString& batch = batchPath ? *batchPath : localBatch;
    list.RemoveAll();
    batch.Empty();

    const int64_t length = GetFileLength(path);
    if (length <= partSize) {
        // The file fits in one part, so the list names the source itself and the batch path stays
        // empty. A caller that deletes the listed parts must check for this case.
        list.Add(path ? path : "");
        return TRUE;
    }
    // With a size of zero the loop below would never advance.
    if (partSize <= 0) return FALSE;

    // Every name must be expressible on the joining line before anything is written.
    CString sourceName;
    if (!batchName(nameWithExtension(path), sourceName)) return FALSE;

    std::FILE* in = std::fopen(resolved(path).c_str(), "rb");
    if (!in) return FALSE;
    std::fseek(in, 0, SEEK_END);
    // Measured again on the open file. The final check compares the bytes written with the first
    // length, so a size change in between counts as failure.
    const int64_t total = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);

    // Parts are copied through a bounded buffer: the part size may be far
    // larger than what is sensible to hold in memory at once.
    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(partSize, 4 << 20)));
    bool failed = false;
    int64_t written = 0;
    // /B joins the parts as binary; in text mode COPY would stop at a 0x1A byte in the data.
    CString line = "COPY /B ";
    for (int number = 0; written < total && !failed; ++number) {
        CString digits;
        // Numbers are padded to three digits, so "map.shp" gives "map.000", "map.001" and so on;
        // after 999 the extension grows to four.
        digits.Format("%d", number);
        while (digits.GetLength() < 3) digits = "0" + digits;
        const CString partPath = ReplaceFileExtension(path, digits);
        CString quoted;
        if (!batchName(nameWithExtension(partPath), quoted)) {
            failed = true;
            break;
        }
        std::FILE* out = std::fopen(resolved(partPath).c_str(), "wb");
        if (!out) {
            failed = true;
            break;
        }
        // Listed only once it has been opened, so the cleanup does not touch a file this call
        // never opened.
        list.Add(partPath);
        // The last part takes the remainder: 2,500,000 bytes in parts of 1,000,000 leave 500,000
        // for the third.
        int64_t left = std::min(partSize, total - written);
        while (left > 0) {
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
            const size_t got = std::fread(buf.data(), 1, want, in);
            if (got != want || std::fwrite(buf.data(), 1, got, out) != got) {
                failed = true;
                break;
            }
            left -= static_cast<int64_t>(got);
            written += static_cast<int64_t>(got);
        }
        // Buffered bytes may reach the disk only here, so a full disk can show up as a failed
        // close.
        if (std::fclose(out) != 0) failed = true;
        if (number) line += "+";
        line += quoted;
    }
    std::fclose(in);

    if (failed || written != length) {
        removeAll(list);
        list.RemoveAll();
        return FALSE;
    }
    line += " " + sourceName;
    const CString batchFile = ReplaceFileExtension(path, ".bat");
    // Written after all parts are closed, so a batch file made here refers to finished parts. Its
    // names carry no folder, so it must be run in the folder of the parts.
    if (!vortana::WriteFileAtomic(resolved(batchFile), std::string_view(line.c_str(), static_cast<size_t>(line.GetLength())))) {
        removeAll(list);
        list.RemoveAll();
        return FALSE;
    }
    batch = batchFile;
    // Comes last, when parts and batch file are in place. A source that cannot be deleted does not
    // change the result.
    if (deleteSource) {
        std::error_code ec;
        fs::remove(resolved(path), ec);
    }
    return TRUE;
}
