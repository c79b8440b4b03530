/*
 * Parses an ini file into a map of sections on Open and answers the reads from that map, while
 * writes go to the file: key by key, or gathered in an IniEditor between BeginWrites and
 * CommitWrites. The map is not updated by writes, so a read still gives the value parsed at Open.
 * Typed and element calls only convert values or build section names and end in ReadString or
 * WriteString. The rest names and creates files in a folder derived from the ini path, so it too
 * needs a successful Open.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "Encoding.h"
#include "IniBatch.h"
#include "FileUtils.h"
#include "PathResolve.h"
#include "PathUtil.h"

namespace {

std::string upper(const char* s)
{
    std::string out(s ? s : "");
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The "C" locale keeps the decimal point a dot whatever locale the process runs in. It is created
// once, on first use, and kept for later calls. Text that does not start with a number gives 0.
double parseDouble(const CString& text)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c);
}

CString elementSection(int x, int y)
{
    CString s;
    s.Format("El_%d_%d", x, y);
    return s;
}

// A single index gives "El_7", a different section from any two-index one such as "El_3_7", so the
// two families of element calls do not share keys.
CString elementSection(int n)
{
    CString s;
    s.Format("El_%d", n);
    return s;
}

}  // namespace

CIniFile::CIniFile() = default;

// Writes still gathered in a batch are dropped here, not saved; CommitWrites has to run before the
// object goes.
CIniFile::~CIniFile() { clear(); }

void CIniFile::clear()
{
    m_batch.reset();
    m_path.Empty();
    m_folder.Empty();
    m_title.Empty();
    m_extension.Empty();
    m_sections.clear();
}

BOOL CIniFile::Open(const char* path)
{
    if (!path || !*path) {
        clear();
        return FALSE;
    }
    // The same path, compared without case, keeps the parsed sections and any open batch. A file
    // that gave no sections is read again.
    if (m_path.CompareNoCase(path) == 0 && !m_sections.empty()) return TRUE;
    // A pending batch belongs to the previous file, so it is dropped before the path changes.
    m_batch.reset();

    CString folder, title, extension;
    SplitPath(path, &folder, &title, &extension);
    m_path = path;
    // Element files, temporary files and the error log all go under this folder, named after the
    // ini file's title.
    m_folder = folder.IsEmpty() ? title : tinpath::Join(folder, title);
    m_title = title;
    m_extension = extension.IsEmpty() ? CString() : CString(".") + extension;
    m_sections.clear();
    // Room for thousands of element sections up front, so that filling the map does not keep
    // rehashing it.
    m_sections.reserve(5001);

    std::FILE* fp = tinpath::OpenFile(path, "rb");
    if (!fp) {
        // Clearing also empties the path, so after a failed Open WriteString and BeginWrites
        // refuse to run.
        clear();
        return FALSE;
    }
    std::string content;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) content.append(buf, n);
    std::fclose(fp);
    // Files made on Windows may be in its Western code page.
    if (!IsValidUtf8(content)) content = Cp1252ToUtf8(content);
    tinini::ParseIniText(content, m_sections);
    return TRUE;
}

// The name is looked up in upper case, null as an empty name. The pointer refers into the map and
// must not be kept across another Open or clear.
const tinini::KeyMap* CIniFile::section(const char* name) const
{
    if (m_sections.empty()) return nullptr;
    auto it = m_sections.find(upper(name));
    return it == m_sections.end() ? nullptr : &it->second;
}

// Names come in the map's order, which need not be that of the file.
void CIniFile::GetSectionNames(CStringArray& names) const
{
    names.RemoveAll();
    for (const auto& entry : m_sections) names.Add(CString(entry.first));
}

// A missing section or key leaves value as it was, so callers can preset a default. The element
// readers differ: they reset it.
BOOL CIniFile::ReadString(const char* sectionName, const char* key, CString& value) const
{
    const tinini::KeyMap* keys = section(sectionName);
    if (!keys) return FALSE;
    auto it = keys->find(upper(key));
    if (it == keys->end()) return FALSE;
    value = it->second;
    return TRUE;
}

BOOL CIniFile::ReadInt(const char* sectionName, const char* key, int& value) const
{
    CString text;
    if (!ReadString(sectionName, key, text)) return FALSE;
    // Text that is not a number still returns TRUE, with 0.
    value = std::atoi(text);
    return TRUE;
}

BOOL CIniFile::ReadUInt(const char* sectionName, const char* key, unsigned& value) const
{
    CString text;
    if (!ReadString(sectionName, key, text)) return FALSE;
    // Parsed in 64 bits so that the upper half of the unsigned range survives: "4294967295" is
    // read whole, and "-1" wraps to the same value.
    value = static_cast<unsigned>(std::strtoll(text, nullptr, 10));
    return TRUE;
}

BOOL CIniFile::ReadDouble(const char* sectionName, const char* key, double& value) const
{
    CString text;
    if (!ReadString(sectionName, key, text)) return FALSE;
    value = parseDouble(text);
    return TRUE;
}

BOOL CIniFile::ReadDate(const char* sectionName, const char* key, COleDateTime& value) const
{
    CString text;
    if (!ReadString(sectionName, key, text)) return FALSE;
    long y, mo, d, h, mi, s;
    // All six numbers must be present, in the order WriteDate puts them; otherwise value is
    // untouched. %ld reads the padded "08" as decimal 8.
    if (std::sscanf(text, "%ld %ld %ld %ld %ld %ld", &y, &mo, &d, &h, &mi, &s) != 6) return FALSE;
    value.SetDateTime(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d), static_cast<int>(h),
                      static_cast<int>(mi), static_cast<int>(s));
    return TRUE;
}

// An empty value is refused, so this cannot blank a key: the old line stays.
BOOL CIniFile::WriteString(const char* sectionName, const char* key, const char* value)
{
    // Without an opened path there is no file to write to.
    if (m_path.IsEmpty() || !value || !*value || !sectionName || !key) return FALSE;
    if (m_batch) {
        m_batch->Set(sectionName, key, value);
        // TRUE here means only that the key was gathered; a disk error shows up in CommitWrites.
        return TRUE;
    }
    return tinini::WriteIniKey(m_path, sectionName, key, value) ? TRUE : FALSE;
}

BOOL CIniFile::BeginWrites()
{
    if (m_path.IsEmpty()) return FALSE;
    // The new batch replaces m_batch only once it has loaded, so a failed load leaves an open
    // batch alone. A successful second call discards the writes gathered so far.
    auto batch = std::make_unique<tinini::IniEditor>();
    if (!batch->Load(m_path)) return FALSE;
    m_batch = std::move(batch);
    return TRUE;
}

BOOL CIniFile::CommitWrites()
{
    if (!m_batch) return FALSE;
    const bool ok = m_batch->Save();
    // The batch ends even when saving failed, so the writes cannot be committed again and must be
    // repeated after a new BeginWrites.
    m_batch.reset();
    return ok ? TRUE : FALSE;
}

void CIniFile::DiscardWrites() { m_batch.reset(); }

BOOL CIniFile::RemoveElementSection(int x, int y)
{
    // Without an open batch the removal runs in one of its own and is saved at once. Inside a
    // caller's batch it waits for that caller's commit. Removing an absent section is not an
    // error.
    const bool own = !m_batch;
    if (own && !BeginWrites()) return FALSE;
    m_batch->RemoveSection(elementSection(x, y));
    return own ? CommitWrites() : TRUE;
}

BOOL CIniFile::WriteInt(const char* sectionName, const char* key, int value)
{
    CString s;
    s.Format("%d", value);
    return WriteString(sectionName, key, s);
}

BOOL CIniFile::WriteUInt(const char* sectionName, const char* key, unsigned value)
{
    CString s;
    s.Format("%u", value);
    return WriteString(sectionName, key, s);
}

BOOL CIniFile::WriteDouble(const char* sectionName, const char* key, double value)
{
    CString s;
    // Six decimals are kept: 0.1234567 is stored as 0.123457, and 0.0000001 as zero.
    s.Format("%lf", value);
    return WriteString(sectionName, key, s);
}

BOOL CIniFile::WriteDate(const char* sectionName, const char* key, const COleDateTime& value)
{
    CString s;
    s.Format("%04d %02d %02d %02d %02d %02d", value.GetYear(), value.GetMonth(), value.GetDay(), value.GetHour(),
             value.GetMinute(), value.GetSecond());
    return WriteString(sectionName, key, s);
}

// On a miss value is emptied, so no text from an earlier element is carried over when a caller
// loops with one variable.
BOOL CIniFile::ReadElementString(int x, int y, const char* key, CString& value) const
{
    if (ReadString(elementSection(x, y), key, value)) return TRUE;
    value.Empty();
    return FALSE;
}

BOOL CIniFile::ReadElementInt(int x, int y, const char* key, int& value) const
{
    CString text;
    if (!ReadElementString(x, y, key, text)) {
        // A miss gives 0 and FALSE; a stored 0 gives 0 and TRUE, so only the result tells them
        // apart.
        value = 0;
        return FALSE;
    }
    value = std::atoi(text);
    return TRUE;
}

BOOL CIniFile::ReadElementDouble(int x, int y, const char* key, double& value) const
{
    CString text;
    if (!ReadElementString(x, y, key, text)) {
        value = 0.0;
        return FALSE;
    }
    value = parseDouble(text);
    return TRUE;
}

BOOL CIniFile::WriteElementString(int x, int y, const char* key, const char* value)
{
    return WriteString(elementSection(x, y), key, value);
}

BOOL CIniFile::WriteElementInt(int x, int y, const char* key, int value)
{
    return WriteInt(elementSection(x, y), key, value);
}

BOOL CIniFile::WriteElementDouble(int x, int y, const char* key, double value)
{
    return WriteDouble(elementSection(x, y), key, value);
}

BOOL CIniFile::ReadElementString(int n, const char* key, CString& value) const
{
    if (ReadString(elementSection(n), key, value)) return TRUE;
    value.Empty();
    return FALSE;
}

BOOL CIniFile::ReadElementInt(int n, const char* key, int& value) const
{
    CString text;
    if (!ReadElementString(n, key, text)) {
        value = 0;
        return FALSE;
    }
    value = std::atoi(text);
    return TRUE;
}

BOOL CIniFile::ReadElementDouble(int n, const char* key, double& value) const
{
    CString text;
    if (!ReadElementString(n, key, text)) {
        value = 0.0;
        return FALSE;
    }
    value = parseDouble(text);
    return TRUE;
}

BOOL CIniFile::WriteElementString(int n, const char* key, const char* value)
{
    return WriteString(elementSection(n), key, value);
}

BOOL CIniFile::WriteElementInt(int n, const char* key, int value) { return WriteInt(elementSection(n), key, value); }

BOOL CIniFile::WriteElementDouble(int n, const char* key, double value)
{
    return WriteDouble(elementSection(n), key, value);
}

// The suffix is appended as given, dot included: 2, 5 and ".dat" make "El_2_5.dat".
CString CIniFile::GetElementFileName(int x, int y, const char* suffix) const
{
    CString s;
    s.Format("El_%d_%d%s", x, y, suffix ? suffix : "");
    return s;
}

CString CIniFile::GetElementFilePath(int x, int y, const char* suffix) const
{
    return tinpath::Join(m_folder, GetElementFileName(x, y, suffix));
}

BOOL CIniFile::CreateFolders() const
{
    if (m_folder.IsEmpty()) return FALSE;
    if (!FolderExists(m_folder) && !CreateFolderTree(m_folder)) return FALSE;
    const CString tmp = tinpath::Join(m_folder, "Tmp");
    // || binds tighter than ?:, so the result is TRUE when Tmp exists or could be made.
    return FolderExists(tmp) || CreateFolderTree(tmp) ? TRUE : FALSE;
}

// Creates an empty file with a random four-digit hex name and leaves it to the caller, its path in
// out. The name is first reserved as .TMP, then the file is linked under the wanted extension. On
// failure out stays empty.
BOOL CIniFile::createUniqueFile(const CString& folder, const char* extension, CString& out)
{
    out.Empty();
    // One generator per thread, so concurrent calls need no lock.
    static thread_local std::mt19937 rng{std::random_device{}()};
    const std::string ext = extension ? extension : "";
    // As many tries as there are four-digit hex names, though random draws may repeat.
    for (int attempt = 0; attempt < 65536; ++attempt) {
        CString name;
        name.Format("%04X", static_cast<unsigned>(rng() & 0xFFFF));
        const CString reserved = tinpath::Join(folder, name + ".TMP");
        const auto reservedPath = tinpath::ResolveNew(reserved.c_str());
        // O_EXCL makes the check and the creation one step, so two processes cannot reserve the
        // same name.
        const int fd = ::open(reservedPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            // A taken name calls for another draw; other errors, such as a missing folder, would
            // only repeat.
            if (errno == EEXIST) continue;
            return FALSE;
        }
        ::close(fd);
        // The reserved name with ".TMP" replaced by the extension; linking
        // never replaces a file that already has that name.
        const CString wanted = reserved.Left(reserved.GetLength() - 4) + ext.c_str();
        const auto wantedPath = tinpath::ResolveNew(wanted.c_str());
        const bool moved = ::link(reservedPath.c_str(), wantedPath.c_str()) == 0;
        ::unlink(reservedPath.c_str());
        if (moved) {
            out = wanted;
            return TRUE;
        }
        if (errno != EEXIST) return FALSE;
    }
    return FALSE;
}

BOOL CIniFile::CreateTmpFile(CString& out, const char* extension) const
{
    out.Empty();
    if (m_folder.IsEmpty()) return FALSE;
    const CString tmp = tinpath::Join(m_folder, "Tmp");
    if (!FolderExists(tmp) && !CreateFolderTree(tmp)) return FALSE;
    return createUniqueFile(tmp, extension, out);
}

// Unlike CreateTmpFile this does not create the folder, so CreateFolders should have run before.
BOOL CIniFile::CreateFolderFile(CString& out, const char* extension) const
{
    out.Empty();
    if (m_folder.IsEmpty()) return FALSE;
    return createUniqueFile(m_folder, extension, out);
}

// The format receives one string, so it may hold at most one conversion, a %s. The Tmp folder is
// not created here; without it nothing is logged and the result is FALSE.
BOOL CIniFile::AppendErrorLog(const char* format, const char* argument) const
{
    if (m_folder.IsEmpty() || !format) return FALSE;
    const CString log = tinpath::Join(tinpath::Join(m_folder, "Tmp"), "Error.log");
    std::FILE* fp = tinpath::OpenFile(log, "a");
    if (!fp) return FALSE;
    CString text;
    text.Format(format, argument ? argument : "");
    std::fputs(text, fp);
    std::fputs("\n\r", fp);
    std::fclose(fp);
    return TRUE;
}
