/*
 * Reads and writes point, arc and polygon shapefile sets, turning records into list elements and
 * back. A reader loads the main file into memory, checks its header, walks the numbered records
 * and then reads the attributes; a damaged record or a failed attribute read empties the list. A
 * writer builds its records in memory, puts them in temporary files through SetRewrite, and
 * replaces the old set only in FinishSet. The commit journal joins the two sides, since opening a
 * set first completes renames left undone by an earlier writer. Readers and writers answer -1 for
 * success.
 */
#include "ShapefileTopologia.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AtomicFile.h"
#include "AttributiDbf.h"
#include "Geometria.h"
#include "ListaElementi.h"
#include "PathResolve.h"
#include "Percorsi.h"
#include "PuntoEtichetta.h"
#include "TempFiles.h"
#include "Topologia.h"

namespace fs = std::filesystem;

namespace {

// Declared ahead because OpenShp calls it, while its definition sits with the writing code further
// down.
bool CompleteInterruptedCommit(const fs::path& member);

constexpr int32_t kFileCode = 9994;
// Equal to 0x00066869, whose little-endian bytes 69 68 06 00 are the ones WriteFlag stores at
// offset 4.
constexpr int32_t kTopologyFlag = 419945;
// Measures below this value count as no data, which is how the shapefile format marks an absent M.
constexpr double kNoDataM = -1e38;

// The polygon writer reads this to choose between writing a new label file and dropping the old
// one. It is atomic so that one thread can switch it while another is saving.
std::atomic<int> g_scriviFileEtichette{1};

std::string Member(const char* path, const char* extension) { return CambiaEstensione(path, extension).c_str(); }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    std::ifstream in(vortana::ResolvePath(path), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    // An empty file succeeds with an empty buffer. ReadHeader then refuses it, because its first
    // read gives -2 instead of the file code.
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

// Reads values from a file held in memory; a value cut off by the end reads
// as -2 (integers) or -2.0 (doubles), as the format's readers always did.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& data) : m_d(data) {}
    size_t Pos() const { return m_pos; }
    // The position may lie past the end: Left then answers 0 and the next read reports a cut
    // value.
    void Seek(size_t pos) { m_pos = pos; }
    size_t Left() const { return m_pos < m_d.size() ? m_d.size() - m_pos : 0; }
    int32_t Big()
    {
        if (Left() < 4) return Cut();
        const uint8_t* p = m_d.data() + m_pos;
        m_pos += 4;
        return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
    }
    int32_t Little()
    {
        if (Left() < 4) return Cut();
        // The bytes are taken in the host's order, so the value is right on a little-endian
        // machine. Copying with memcpy also allows positions that are not aligned for the type.
        int32_t v;
        std::memcpy(&v, m_d.data() + m_pos, 4);
        m_pos += 4;
        return v;
    }
    double Double()
    {
        if (Left() < 8) {
            m_pos = m_d.size();
            return -2.0;
        }
        double v;
        std::memcpy(&v, m_d.data() + m_pos, 8);
        m_pos += 8;
        return v;
    }

private:
    // Moves to the end, so that after one cut value the following reads fail as well, until a
    // Seek, instead of picking up the stray bytes that remain.
    int32_t Cut()
    {
        m_pos = m_d.size();
        return -2;
    }
    const std::vector<uint8_t>& m_d;
    size_t m_pos = 0;
};

// Little-endian and big-endian words into a byte buffer.
class Writer {
public:
    // Shifting the unsigned value gives the same bytes on any host. The format keeps the file
    // code, lengths, offsets and record numbers in this order, and the types, counts and
    // coordinates in little-endian order.
    void Big(int32_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
        m_b.insert(m_b.end(), b, b + 4);
    }
    void Little(int32_t v)
    {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        m_b.insert(m_b.end(), b, b + 4);
    }
    void Double(double v)
    {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        m_b.insert(m_b.end(), b, b + 8);
    }
    // Handed out by reference so that a writer can move a finished record out of the buffer
    // without copying it.
    std::vector<uint8_t>& Bytes() { return m_b; }

private:
    std::vector<uint8_t> m_b;
};

// Several type codes fall under one kind; points take both the single codes (1, 9, 11, 21) and the
// multipoint ones (8, 18, 20, 28). A null shape, type 0, belongs to no kind, so ForEachRecord
// steps over it by its length.
bool TypeOfKind(int type, int kind)
{
    switch (kind) {
    case kShapePunti: return type == 1 || type == 9 || type == 11 || type == 21 || type == 8 || type == 18 || type == 20 || type == 28;
    case kShapeArchi: return type == 3 || type == 10 || type == 13 || type == 23;
    case kShapePoligoni: return type == 5 || type == 15 || type == 19 || type == 25;
    default: return false;
    }
}

// A code of no kind gives -2, which TipoShapefile passes on as its own failure value.
int KindOfType(int type)
{
    for (int kind : {kShapePunti, kShapeArchi, kShapePoligoni})
        if (TypeOfKind(type, kind)) return kind;
    return -2;
}

// These two serve when a file yields no elements: the list's Z and M flags then come from the
// header's type, as no record was there to set them.
bool TypeHasZ(int type) { return type == 11 || type == 9 || type == 13 || type == 10 || type == 15 || type == 19; }
bool TypeHasM(int type) { return type == 21 || type == 11 || type == 23 || type == 13 || type == 25 || type == 15; }

struct Header {
    int type = 0;
    double box[4] = {};
};

// Only the file code is checked; the stated length and the version are skipped. Nine 4-byte words
// and eight doubles make 36 + 64 = 100 bytes, the offset at which the records begin.
bool ReadHeader(Cursor& c, Header& h)
{
    if (c.Big() != kFileCode) return false;
    for (int k = 0; k < 5; ++k) c.Big();
    c.Big();     // file length
    c.Little();  // version
    h.type = c.Little();
    for (double& v : h.box) v = c.Double();
    for (int k = 0; k < 4; ++k) c.Double();
    return true;
}

// One record's parts: checked against the record's own length before any
// allocation, so counts from the file never size memory beyond the file.
struct Parts {
    // Index of each part's first vertex, counted over the whole record. A part runs up to the next
    // start, and the last one up to the record's last vertex.
    std::vector<int32_t> starts;
    std::vector<double> x, y, z, m;
    double box[4] = {};
    bool hasZ = false, hasM = false;
    double mMin = 0, mMax = 0;
};

enum class PartsResult { Ok, Bad };

// Expects the cursor just after the shape type. The Z and M blocks are read only when the record's
// length has room for them, since a record may end without its M; hasZ and hasM tell the caller
// what was found.
PartsResult ReadParts(Cursor& c, int type, int32_t contentWords, size_t recordEnd, Parts& p)
{
    for (double& v : p.box) v = c.Double();
    const int32_t nParts = c.Little();
    const int32_t nPoints = c.Little();
    if (nParts < 0 || nPoints < 0) return PartsResult::Bad;
    // The fixed part is 44 bytes: type 4, box 32 and two counts of 4. One part of 5 points needs
    // 44 + 4 + 80 = 128 bytes, or 64 words. The sum is made in 64 bits because 16 times a large
    // count would overflow 32.
    const uint64_t needed = 44ull + 4ull * static_cast<uint64_t>(nParts) + 16ull * static_cast<uint64_t>(nPoints);
    if (needed > 2ull * static_cast<uint64_t>(contentWords) || c.Pos() + needed - 44 > recordEnd) return PartsResult::Bad;
    p.starts.resize(static_cast<size_t>(nParts));
    for (int32_t& s : p.starts) s = c.Little();
    // Starts must lie inside the points and strictly increase, so each part has at least one
    // vertex and the callers can subtract neighbouring starts without a sign check. Starts of {0,
    // 4, 4} are refused at the third.
    for (int32_t k = 0; k < nParts; ++k) {
        const int32_t s = p.starts[static_cast<size_t>(k)];
        if (s < 0 || s >= nPoints || (k > 0 && s <= p.starts[static_cast<size_t>(k - 1)])) return PartsResult::Bad;
    }
    p.x.resize(static_cast<size_t>(nPoints));
    p.y.resize(static_cast<size_t>(nPoints));
    for (int32_t k = 0; k < nPoints; ++k) {
        p.x[static_cast<size_t>(k)] = c.Double();
        p.y[static_cast<size_t>(k)] = c.Double();
    }
    // Size in bytes of one Z or M block: a minimum, a maximum and one double per point. With one
    // part of 5 points, b is 56 and cc is 128, so Z needs 92 words, and Z followed by M needs 120.
    const uint64_t b = 16ull + 8ull * static_cast<uint64_t>(nPoints);
    const uint64_t cc = needed;
    const uint64_t words = static_cast<uint64_t>(contentWords);
    const bool zType = type == 13 || type == 10 || type == 15 || type == 19;
    if (zType && words >= (b + cc) / 2) {
        c.Double();
        c.Double();
        p.z.resize(static_cast<size_t>(nPoints));
        for (double& v : p.z) v = c.Double();
        p.hasZ = true;
    }
    // Where a type has both blocks, M comes after Z, so its test counts two blocks. Meeting it
    // implies that the Z test above was met too, which leaves the cursor at the M range.
    const bool mFull = (type == 13 || type == 15 || type == 19) && words >= (cc + 2 * b) / 2;
    const bool mOnly = (type == 23 || type == 25) && words >= (cc + b) / 2;
    if (mFull || mOnly) {
        p.mMin = c.Double();
        p.mMax = c.Double();
        p.m.resize(static_cast<size_t>(nPoints));
        for (double& v : p.m) v = c.Double();
        p.hasM = true;
    }
    return PartsResult::Ok;
}

// Whether a record's M are all no data: range and largest value.
bool NoDataM(const Parts& p)
{
    // Starts below the no-data limit, so a record without M values is judged by its range alone.
    // One real measure is enough to keep the M of the whole record.
    double largest = -1e308;
    for (double v : p.m) largest = std::max(largest, v);
    return p.mMin < kNoDataM && p.mMax < kNoDataM && largest < kNoDataM;
}

// Last step of a reader: the attributes are read after the geometry, when the list already has its
// elements. Either failure empties the list, so a caller does not receive geometry with a
// half-read table.
template <class List>
int FinishRead(const char* path, List& list, bool loopOk)
{
    if (!loopOk) {
        list.EliminaTutti();
        return kErroreRecord;
    }
    if (LeggiDBF(Member(path, ".dbf").c_str(), list) != -1) {
        list.EliminaTutti();
        return kErroreAttributi;
    }
    return -1;
}

// Leaves the whole file in data and its header in h, and logs the reason when it answers false.
// The kind is compared and not the exact type, so plain, Z and M variants pass alike.
bool OpenShp(const char* path, std::vector<uint8_t>& data, Header& h, int kind, const char* wrongKind)
{
    const std::string shp = Member(path, ".shp");
    // A set whose writer was killed while renaming its members is finished
    // before it is read (in a folder we cannot write, read as it is).
    CompleteInterruptedCommit(vortana::ResolvePath(shp));
    if (!ReadWholeFile(shp, data)) {
        CString text;
        text.Format("Impossibile aprire il file %s", shp.c_str());
        ScriviLog(text.c_str());
        return false;
    }
    Cursor c(data);
    if (!ReadHeader(c, h) || KindOfType(h.type) != kind) {
        ScriviLogTesto(wrongKind, path);
        return false;
    }
    return true;
}

void ReadBox(CEstensione& e, const Header& h)
{
    e.xmin = h.box[0];
    e.ymin = h.box[1];
    e.xmax = h.box[2];
    e.ymax = h.box[3];
}

// Walks the records numbered 1, 2, 3... of one kind: records of other types
// are skipped by their length; a number out of sequence (or the end of the
// file) ends the walk normally; a length too short to hold even the shape
// type (negative, say) is a damaged record. onRecord(number, type, words,
// end) reads one record and answers false when it is damaged, which ends the
// walk in failure.
template <class OnRecord>
bool ForEachRecord(Cursor& c, int kind, OnRecord onRecord)
{
    // The walk starts right after the 100-byte header, wherever the caller left the cursor.
    c.Seek(100);
    for (int32_t expected = 1;; ++expected) {
        const size_t start = c.Pos();
        // Fewer than 8 bytes cannot hold a record's number and length, so a short tail ends the
        // walk without an error.
        if (c.Left() < 8) return true;
        if (c.Big() != expected) return true;
        const int32_t words = c.Big();
        // Two words are the 4 bytes of the shape type, the least that a record can contain.
        if (words < 2) return false;
        // Lengths count 16-bit words and leave out the 8-byte record header: a record at byte 100
        // with 64 words ends at 100 + 8 + 128 = 236.
        const size_t end = start + 8 + 2 * static_cast<size_t>(words);
        const int type = c.Little();
        if (TypeOfKind(type, kind) && !onRecord(expected, type, words, end)) return false;
        // The next position comes from the record's length and not from what onRecord consumed, so
        // a callback may leave trailing blocks unread.
        c.Seek(end);
    }
}

// ---------------------------------------------------------------- writing

struct Ranges {
    // The bounds start inverted, so the first value becomes both minimum and maximum.
    double zMin = 1e300, zMax = -1e300, mMin = 1e300, mMax = -1e300;
    void Z(double v) { zMin = std::min(zMin, v), zMax = std::max(zMax, v); }
    void M(double v) { mMin = std::min(mMin, v), mMax = std::max(mMax, v); }
};

// The polygon writer puts this in the header's Z and M ranges when the list has no such values,
// where the point and arc writers put 0. It is built from its bits so that the exact pattern
// reaches the file.
double PolygonPlaceholder()
{
    const uint64_t bits = 0xFFEFFFFFFFFFFFB0ull;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Writes the same 100 bytes for the main file and the index, which differ only in the length
// given. That length counts 16-bit words and includes the header itself. The five zero words cover
// offset 4, so a rewritten file loses its topology flag until it is set again.
void WriteHeader(Writer& w, int32_t lengthWords, int type, const CEstensione& e, double zMin, double zMax, double mMin,
                 double mMax)
{
    w.Big(kFileCode);
    for (int k = 0; k < 5; ++k) w.Big(0);
    w.Big(lengthWords);
    w.Little(1000);
    w.Little(type);
    w.Double(e.xmin);
    w.Double(e.ymin);
    w.Double(e.xmax);
    w.Double(e.ymax);
    w.Double(zMin);
    w.Double(zMax);
    w.Double(mMin);
    w.Double(mMax);
}

// The members of a set are renamed in place one after the other, and no
// rename of several files is atomic: a writer killed between two renames
// would leave a set of new and old members. Before its first rename a writer
// therefore writes the list of its renames, complete and on disk, to the
// set's commit journal (".NAME.commit" beside the members, one line "temp
// target" per member, "- target" for a member the new set drops, then
// "end"); whoever next opens or writes the set finishes the renames a journal
// lists and removes it. A journal without its last line was cut before any
// rename: the old set is whole, the journal goes.
fs::path CommitJournal(const fs::path& member)
{
    // The extension is dropped, so all members of a set share one journal: roads.shp and roads.dbf
    // both give .roads.commit.
    return member.parent_path() / ("." + member.stem().string() + ".commit");
}

void SyncFolder(const fs::path& folder)
{
    // A rename or a new name is lasting only once its folder is synced as well. Failures are
    // ignored here, and an empty path means the current folder.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Finishes the renames of an interrupted commit of the set that member
// belongs to. False when a journal stays (its renames could not be done).
bool CompleteInterruptedCommit(const fs::path& member)
{
    const fs::path journal = CommitJournal(member);
    std::ifstream in(journal);
    if (!in) return true;
    std::vector<std::pair<std::string, std::string>> steps;
    std::string line;
    // Becomes true only at the "end" line. Without it the steps read so far are not carried out
    // and just the journal is removed.
    bool complete = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            complete = true;
            break;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) break;
        steps.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    in.close();
    const fs::path folder = journal.parent_path();
    bool done = true;
    if (complete) {
        for (const auto& [temp, target] : steps) {
            // Names only, in the journal's folder: a journal cannot name a
            // file elsewhere.
            if (target.empty() || target.find('/') != std::string::npos || temp.find('/') != std::string::npos)
                continue;
            std::error_code ec;
            // A dash marks a file to remove. For the other steps, a temporary file that is no
            // longer there counts as already renamed, so the same journal can be run again after a
            // second interruption.
            if (temp == "-") {
                fs::remove(folder / target, ec);
            } else if (fs::exists(folder / temp, ec) && ::rename((folder / temp).c_str(), (folder / target).c_str()) != 0) {
                done = false;
            }
        }
        // The renames must reach the disk before the journal goes; otherwise a crash could lose
        // both.
        SyncFolder(folder);
    }
    // With the journal left in place, the next opening of the set tries the renames again.
    if (!done) return false;
    std::error_code ec;
    fs::remove(journal, ec);
    SyncFolder(folder);
    return true;
}

// A shapefile set (".shp", ".shx", ".shb", ".dbf") written beside the old
// one: every member goes to a temporary sibling of its target, and only once
// all are complete and on disk are they renamed over the old members. A write
// that fails (a full disk, a file-size limit) or a writer killed while
// writing leaves the old set as it was; the old members are never deleted
// before the new ones are ready.
class SetRewrite {
public:
    SetRewrite() = default;
    SetRewrite(const SetRewrite&) = delete;
    SetRewrite& operator=(const SetRewrite&) = delete;
    // A writer that returns before Commit thereby closes its descriptors and removes its temporary
    // files.
    ~SetRewrite() { Abandon(); }

    // Starts the member that replaces target; its temporary path, or empty.
    std::string Add(const std::string& target)
    {
        Member m;
        m.target = vortana::ResolvePath(target);
        // A commit that a killed writer began is finished first: its
        // members are among the siblings removed next.
        if (m_members.empty() && !CompleteInterruptedCommit(m.target)) return {};
        // Siblings that earlier writers, killed half-way, left behind.
        vortana::RemoveStaleTempSiblings(m.target);
        m.temp = vortana::CreateTempSibling(m.target);
        if (m.temp.empty()) return {};
        // Stored before it is locked, so that a failed lock still leaves the temporary file for
        // Abandon to remove.
        m_members.push_back(m);
        if (!Lock(m_members.back())) return {};
        return m.temp.string();
    }

    bool Write(const std::string& temp, const std::vector<uint8_t>& bytes)
    {
        // The member is found by the path that Add returned; any other path is refused.
        Member* m = Find(temp);
        if (!m) return false;
        const uint8_t* p = bytes.data();
        size_t n = bytes.size();
        while (n > 0) {
            // One call may take only some of the bytes, so the loop goes on from where it stopped.
            // A call interrupted by a signal is repeated and does not count as a failure.
            const ssize_t w = ::write(m->fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    // The member's file was replaced by another writer that renamed its own
    // complete file onto the temporary name (the dBase writer does).
    bool Reopened(const std::string& temp)
    {
        // The old descriptor still refers to the file that was replaced. Opening the name again
        // makes Commit set the mode of, and sync, the file that will really be renamed.
        Member* m = Find(temp);
        return m && Lock(*m);
    }

    // A file of the old set that the new set replaces by nothing: removed
    // once the new members are in place.
    void Obsolete(const std::string& target) { m_obsolete.push_back(vortana::ResolvePath(target)); }

    // Syncs every member and renames each over its target. False, with the
    // old set untouched, when a member cannot be synced or a target is no
    // file that a rename can replace.
    bool Commit()
    {
        // The process mask can only be read by setting it, so it is put back at once.
        mode_t mask = ::umask(0);
        ::umask(mask);
        for (Member& m : m_members) {
            struct stat st{};
            // A new member gets the usual mode for created files, such as 0644 under a mask of
            // 022. An existing target passes its own permissions on to its replacement.
            mode_t mode = 0666 & ~mask;
            if (::lstat(m.target.c_str(), &st) == 0) {
                // lstat does not follow links, so a target that is itself a link or a folder stops
                // the commit before anything has been renamed.
                if (!S_ISREG(st.st_mode)) return false;
                mode = st.st_mode & 07777;
            }
            if (::fchmod(m.fd, mode) != 0 || ::fsync(m.fd) != 0) return false;
        }
        if (m_members.empty()) return true;
        const fs::path journal = CommitJournal(m_members.front().target);
        const fs::path folder = journal.parent_path();
        // Up to this point nothing has been renamed, so giving up only means removing the partial
        // journal.
        if (!WriteJournal(journal)) {
            std::error_code ec;
            fs::remove(journal, ec);
            return false;
        }
        // The journal's name must be on disk before the first rename, or a crash between two
        // renames could leave a mixed set with nothing to finish it from.
        SyncFolder(folder);
        for (Member& m : m_members) {
            // A failed rename leaves the journal: the next opening of the set
            // finishes the renames.
            // A member already gone was renamed by a reader that finished
            // this journal meanwhile.
            if (::rename(m.temp.c_str(), m.target.c_str()) != 0 && errno != ENOENT) return false;
            // The temporary name no longer exists, and clearing it keeps Abandon from unlinking
            // it.
            m.temp.clear();
        }
        std::error_code ec;
        // Dropped members go after the renames, and the journal is deleted last, so an
        // interruption before then still finds the full list of steps.
        for (const fs::path& p : m_obsolete) fs::remove(p, ec);
        SyncFolder(folder);
        fs::remove(journal, ec);
        // All temporary names are cleared by now, so this only closes the descriptors, which also
        // releases their locks.
        Abandon();
        return true;
    }

    // Removes every temporary member; the old set stays.
    void Abandon()
    {
        for (Member& m : m_members) {
            if (m.fd >= 0) ::close(m.fd);
            if (!m.temp.empty()) ::unlink(m.temp.c_str());
        }
        m_members.clear();
        m_obsolete.clear();
    }

private:
    // A temp that is empty means there is no file to remove, and fd is -1 while no file is open.
    struct Member {
        fs::path target, temp;
        int fd = -1;
    };

    // The journal of this commit's renames, synced; false when it cannot be
    // written whole (nothing has been renamed then).
    bool WriteJournal(const fs::path& journal) const
    {
        std::string text;
        for (const Member& m : m_members) {
            // The journal stores bare names that are resolved in its own folder, so members from
            // different folders cannot be committed together.
            if (m.target.parent_path() != journal.parent_path()) return false;
            text += m.temp.filename().string() + "\t" + m.target.filename().string() + "\n";
        }
        for (const fs::path& p : m_obsolete) {
            if (p.parent_path() != journal.parent_path()) return false;
            text += "-\t" + p.filename().string() + "\n";
        }
        // Written last: a journal that was cut short lacks this line and is recognised as
        // incomplete.
        text += "end\n";
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        const char* p = text.data();
        size_t n = text.size();
        bool ok = true;
        while (ok && n > 0) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else {
                p += w;
                n -= static_cast<size_t>(w);
            }
        }
        // Success needs the sync as well, because the renames must not begin before the journal's
        // content is on disk.
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

    Member* Find(const std::string& temp)
    {
        // The pointer leads into m_members and is valid only until the next Add, which may move
        // the vector's storage.
        for (Member& m : m_members)
            if (m.temp == temp) return &m;
        return nullptr;
    }

    // Opens the member and holds a lock on it while it is ours: a cleanup of
    // leftovers by another writer leaves a live one alone.
    static bool Lock(Member& m)
    {
        if (m.fd >= 0) ::close(m.fd);
        m.fd = ::open(m.temp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (m.fd < 0) return false;
        ::flock(m.fd, LOCK_EX | LOCK_NB);
        return true;
    }

    std::vector<Member> m_members;
    std::vector<fs::path> m_obsolete;
};

// Writes the main file and its index from the records' contents into the
// set's new members.
bool WriteShpShx(SetRewrite& set, const char* path, int type, const CEstensione& e,
                 const std::vector<std::vector<uint8_t>>& records, double zMin, double zMax, double mMin, double mMax)
{
    // Lengths are in 16-bit words: 50 for the header, then 4 for each record header plus its
    // content. One plain point holds 20 bytes, so the file comes to 50 + 4 + 10 = 64 words.
    uint64_t length = 50;
    for (const auto& r : records) length += 4 + r.size() / 2;
    // The header's length field is a signed 32-bit number of words, and the record offsets below
    // use the same type, so a larger set is refused before any temporary file is made.
    if (length > 0x7FFFFFFF) return false;
    Writer shp;
    WriteHeader(shp, static_cast<int32_t>(length), type, e, zMin, zMax, mMin, mMax);
    Writer shx;
    // Each index entry takes 8 bytes, or 4 words, whatever the size of its record.
    WriteHeader(shx, static_cast<int32_t>(50 + 4 * records.size()), type, e, zMin, zMax, mMin, mMax);
    // The first record begins at word 50, which is byte 100. If it is a plain point of 10 words,
    // the next offset is 50 + 4 + 10 = 64.
    int32_t offset = 50;
    int32_t number = 1;
    for (const auto& r : records) {
        shp.Big(number++);
        shp.Big(static_cast<int32_t>(r.size() / 2));
        shp.Bytes().insert(shp.Bytes().end(), r.begin(), r.end());
        shx.Big(offset);
        shx.Big(static_cast<int32_t>(r.size() / 2));
        offset += 4 + static_cast<int32_t>(r.size() / 2);
    }
    // The .shp is added first, and that first Add completes an interrupted commit before new
    // temporary files appear beside the set.
    const std::string shpTemp = set.Add(Member(path, ".shp"));
    const std::string shxTemp = shpTemp.empty() ? std::string() : set.Add(Member(path, ".shx"));
    if (shxTemp.empty() || !set.Write(shpTemp, shp.Bytes()) || !set.Write(shxTemp, shx.Bytes())) {
        ScriviLogTesto("Impossibile aprire il file", path);
        return false;
    }
    return true;
}

// Writes the attribute table as the set's last new member and puts the whole
// set in place; the writers' result (-1 success, -2 failure).
int FinishSet(SetRewrite& set, const char* path, CListaElementi& list)
{
    // Must follow the adding of all other members, because this function also commits: a member
    // added later would miss the journal.
    const std::string dbfTemp = set.Add(Member(path, ".dbf"));
    if (dbfTemp.empty()) {
        ScriviLogTesto("Impossibile creare il file dbf", path);
        return -2;
    }
    // The table's writer works on the temporary path and not on the real .dbf, so a failure here
    // leaves the old table alone.
    const int rc = ScriviDBF(dbfTemp.c_str(), list);
    if (rc != -1) return rc;
    // Reopened comes before Commit because the table's writer replaces the file under the
    // temporary name, and the descriptor from Add no longer refers to it.
    if (!set.Reopened(dbfTemp) || !set.Commit()) {
        ScriviLogTesto("Impossibile aprire il file", path);
        return -2;
    }
    return -1;
}

// The .sbn and .sbx files index the geometry that is about to be replaced. Errors are ignored, so
// a set without them is no failure.
void DeleteSpatialIndex(const char* path)
{
    std::error_code ec;
    fs::remove(vortana::ResolvePath(Member(path, ".sbn")), ec);
    fs::remove(vortana::ResolvePath(Member(path, ".sbx")), ec);
}

}  // namespace

// Any value other than 0 is stored as 1, so the getter answers only 0 or 1.
void SetScriviFileEtichette(int on) { g_scriviFileEtichette = on ? 1 : 0; }
int GetScriviFileEtichette() { return g_scriviFileEtichette; }

int TipoShapefile(const char* path)
{
    // Reads just the header, not the whole file. A null path, a missing file and one shorter than
    // 100 bytes give -2, as does an unknown type.
    if (!path) return -2;
    std::ifstream in(vortana::ResolvePath(Member(path, ".shp")), std::ios::binary);
    std::vector<uint8_t> head(100);
    if (!in || !in.read(reinterpret_cast<char*>(head.data()), 100)) return -2;
    Cursor c(head);
    Header h;
    if (!ReadHeader(c, h)) return -2;
    return KindOfType(h.type);
}

// =============================================================== points

int LeggiShapePunti(const char* path, CListaPunti& list)
{
    // The number of points comes from the size of the index, and the main file then fills them by
    // record number.
    list.EliminaTutti();
    std::vector<uint8_t> data;
    Header h;
    if (!OpenShp(path, data, h, kShapePunti, "Errore: shapefile non di tipo PUNTI ")) return -2;
    std::error_code ec;
    const auto shxSize = fs::file_size(vortana::ResolvePath(Member(path, ".shx")), ec);
    // Without its index a point set cannot be read: a failure, not an empty set.
    if (ec) return -2;
    // After the 100-byte header each entry takes 8 bytes: an index of 124 bytes announces 3
    // records. With no entries the reader succeeds at once, before the main file's records or the
    // attributes are read.
    const uint64_t count = shxSize > 100 ? (shxSize - 100) / 8 : 0;
    if (count == 0) return -1;
    // Every point record holds at least 28 bytes: the index cannot claim
    // more points than the main file can hold.
    if (count > data.size() / 28 + 1) return kErroreRecord;
    // Single-point records write into the element with their own number instead of appending, so
    // the elements have to exist before the walk.
    for (uint64_t k = 0; k < count; ++k) list.Aggiungi(std::make_unique<CPunto>());
    Cursor c(data);
    ReadBox(list.Estensione, h);
    bool gotM = false;
    const bool ok = ForEachRecord(c, kShapePunti, [&](int32_t expected, int type, int32_t words, size_t) {
        if (type == 1 || type == 9 || type == 11 || type == 21) {
            const double x = c.Double(), y = c.Double();
            CPunto* p = list.GetElemento(expected);
            double z = 0, m = 0;
            bool hasZ = false, hasM = false;
            // The lengths tell which values are present: type, X and Y take 10 words, Z makes 14,
            // and M after Z makes 18. A type 21 record has M directly after Y, so 14 words are
            // enough there.
            if ((type == 11 || type == 9) && words > 13) {
                z = c.Double();
                hasZ = true;
            }
            if ((type == 11 && words > 17) || (type == 21 && words > 13)) {
                m = c.Double();
                hasM = true;
            }
            if (p) {  // a record beyond the index's count is skipped
                p->X = x;
                p->Y = y;
                p->Codice = p->NumRecord = expected;
                if (hasZ) {
                    p->Z = z;
                    list.HaZ = 1;
                }
                if (hasM) {
                    // A no-data measure is stored as 0 and does not mark the list as having M; one
                    // real measure does.
                    if (m <= kNoDataM) m = 0;
                    else gotM = true;
                    p->M = m;
                }
            }
            return true;
        }
        for (int k = 0; k < 4; ++k) c.Double();
        const int32_t n = c.Little();
        // A multipoint record has 40 bytes before its points: type, box and count. The check comes
        // before the vectors are sized from the count.
        if (n < 0 || 40ull + 16ull * static_cast<uint64_t>(n) > 2ull * static_cast<uint64_t>(words)) return false;
        std::vector<double> xy(2 * static_cast<size_t>(n)), z, m;
        for (double& v : xy) v = c.Double();
        const uint64_t w = static_cast<uint64_t>(words), un = static_cast<uint64_t>(n);
        // Z adds a range and one double per point: 40 + 16n + 16 + 8n gives 24n + 56 bytes, and M
        // after Z gives 32n + 72. For 2 points that is 52 and 68 words.
        if ((type == 18 || type == 20) && w >= (24 * un + 56) / 2) {
            c.Double();
            c.Double();
            z.resize(static_cast<size_t>(n));
            for (double& v : z) v = c.Double();
        }
        bool recordM = false;
        if ((type == 18 && w >= (32 * un + 72) / 2) || (type == 28 && w >= (24 * un + 56) / 2)) {
            const double mMin = c.Double(), mMax = c.Double();
            m.resize(static_cast<size_t>(n));
            bool allNoData = mMin < kNoDataM && mMax < kNoDataM;
            for (double& v : m) {
                v = c.Double();
                if (v >= kNoDataM) allNoData = false;
                if (v <= kNoDataM) v = 0;
            }
            recordM = !allNoData;
        }
        // All points of one record share its number in Codice and NumRecord, which ties them to
        // the same attribute row.
        for (int32_t k = 0; k < n; ++k) {
            auto p = std::make_unique<CPunto>(xy[2 * static_cast<size_t>(k)], xy[2 * static_cast<size_t>(k) + 1], expected);
            p->NumRecord = expected;
            if (!z.empty()) {
                p->Z = z[static_cast<size_t>(k)];
                list.HaZ = 1;
            }
            if (!m.empty()) p->M = m[static_cast<size_t>(k)];
            list.Aggiungi(std::move(p));
        }
        if (recordM) gotM = true;
        return true;
    });
    if (!ok) {
        list.EliminaTutti();
        return kErroreRecord;
    }
    // Set only after the walk, when it is known whether any record held a real measure.
    if (gotM) list.HaM = 1;
    if (list.GetSize() == 0) {
        if (TypeHasZ(h.type)) list.HaZ = 1;
        if (TypeHasM(h.type)) list.HaM = 1;
    }
    return FinishRead(path, list, true);
}

int ScriviShapePunti(const char* path, CListaPunti& list)
{
    DeleteSpatialIndex(path);
    const bool z = list.HaZ != 0, m = list.HaM != 0;
    // Z takes precedence over M: a list with both is written as type 11 with M after Z, and a list
    // with Z alone uses the same type in shorter records.
    const int type = z ? 11 : (m ? 21 : 1);
    list.Estensione.DaLista(list);
    Ranges r;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(static_cast<size_t>(list.GetSize()));
    for (int i = 1; i <= list.GetSize(); ++i) {
        const CPunto& p = *list.GetElemento(i);
        Writer w;
        w.Little(type);
        w.Double(p.X);
        w.Double(p.Y);
        if (z) {
            w.Double(p.Z);
            r.Z(p.Z);
        }
        if (m) {
            w.Double(p.M);
            r.M(p.M);
        }
        records.push_back(std::move(w.Bytes()));
    }
    SetRewrite set;
    // The totals count only for dimensions the list has; the others go into the header as 0.
    if (!WriteShpShx(set, path, type, list.Estensione, records, z ? r.zMin : 0, z ? r.zMax : 0, m ? r.mMin : 0,
                     m ? r.mMax : 0))
        return -2;
    return FinishSet(set, path, list);
}

// ================================================================= arcs

int LeggiShapeArchi(const char* path, CListaArchi& list)
{
    list.EliminaTutti();
    std::vector<uint8_t> data;
    Header h;
    if (!OpenShp(path, data, h, kShapeArchi, "Errore: shapefile non di tipo ARCHI: ")) return -2;
    Cursor c(data);
    const bool ok = ForEachRecord(c, kShapeArchi, [&](int32_t expected, int type, int32_t words, size_t end) {
        Parts p;
        // The record's end is checked against the data first, so the later blocks cannot run past
        // the file.
        if (end > data.size() || ReadParts(c, type, words, end, p) != PartsResult::Ok) return false;
        const bool dropM = p.hasM && NoDataM(p);
        // The list gains its Z or M before the record's arcs are built, so Alloca below sees the
        // updated flags.
        if (p.hasZ && !list.HaZ) list.AggiungiZ();
        if (p.hasM && !dropM && !list.HaM) list.AggiungiM();
        if (dropM && list.HaM) list.RimuoviM();
        const size_t nParts = p.starts.size();
        // Each part becomes an arc of its own: starts {0, 4} over 7 points give arcs of 4 and 3
        // vertices, both carrying the record's number.
        for (size_t k = 0; k < nParts; ++k) {
            const int from = p.starts[k];
            const int to = k + 1 < nParts ? p.starts[k + 1] : static_cast<int>(p.x.size());
            auto a = std::make_unique<CArco>();
            a->Alloca(to - from, p.hasZ || list.HaZ, (p.hasM && !dropM) || (list.HaM && !dropM));
            for (int v = from; v < to; ++v) {
                // SetVertice, SetZ and SetM count from 1, while the part's arrays count from 0.
                a->SetVertice(v - from + 1, p.x[static_cast<size_t>(v)], p.y[static_cast<size_t>(v)]);
                if (p.hasZ) a->SetZ(v - from + 1, p.z[static_cast<size_t>(v)]);
                if (p.hasM && !dropM) a->SetM(v - from + 1, p.m[static_cast<size_t>(v)]);
            }
            a->Codice = a->NumRecord = expected;
            // The stored box covers the whole record, so it fits an arc only when the record has a
            // single part.
            if (nParts == 1) {
                a->Estensione.xmin = p.box[0];
                a->Estensione.ymin = p.box[1];
                a->Estensione.xmax = p.box[2];
                a->Estensione.ymax = p.box[3];
            } else {
                a->CalcolaEstensione();
            }
            list.Aggiungi(std::move(a));
        }
        return true;
    });
    // The header's box is set after the arcs have been added, so it is the one that remains.
    ReadBox(list.Estensione, h);
    if (ok && list.GetSize() == 0) {
        if (TypeHasZ(h.type)) list.HaZ = 1;
        if (TypeHasM(h.type)) list.HaM = 1;
    }
    return FinishRead(path, list, ok);
}

namespace {

template <class Record>
void AppendZM(Writer& w, const std::vector<const Record*>& rings, bool z, bool m, Ranges& total)
{
    // Two passes are needed because the range stands before the values in the record. The same
    // code handles Z and M, which differ only in the vector and the totals used.
    auto block = [&](bool wantZ) {
        double lo = 1e300, hi = -1e300;
        size_t n = 0;
        for (const Record* r : rings) {
            const std::vector<double>& v = wantZ ? r->Z : r->M;
            for (int k = 0; k < r->NumVertici; ++k) {
                // A ring or arc without its own values is written as zeros, so that the block
                // still has one value for each vertex.
                const double value = v.empty() ? 0 : v[static_cast<size_t>(k)];
                lo = std::min(lo, value);
                hi = std::max(hi, value);
                ++n;
            }
        }
        // Without vertices the range is written as 0 to 0 and the file's totals stay as they were.
        if (n == 0) lo = hi = 0;
        w.Double(lo);
        w.Double(hi);
        for (const Record* r : rings) {
            const std::vector<double>& v = wantZ ? r->Z : r->M;
            for (int k = 0; k < r->NumVertici; ++k) w.Double(v.empty() ? 0 : v[static_cast<size_t>(k)]);
        }
        if (n) (wantZ ? total.zMin : total.mMin) = std::min(wantZ ? total.zMin : total.mMin, lo);
        if (n) (wantZ ? total.zMax : total.mMax) = std::max(wantZ ? total.zMax : total.mMax, hi);
    };
    // Z must come first: the readers find M by its place after the Z block.
    if (z) block(true);
    if (m) block(false);
}

}  // namespace

int ScriviShapeArchi(const char* path, CListaArchi& list)
{
    DeleteSpatialIndex(path);
    const bool z = list.HaZ != 0, m = list.HaM != 0;
    const int type = z ? 13 : (m ? 23 : 3);
    list.Estensione.DaLista(list);
    Ranges r;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(static_cast<size_t>(list.GetSize()));
    for (int i = 1; i <= list.GetSize(); ++i) {
        const CArco& a = *list.GetElemento(i);
        Writer w;
        w.Little(type);
        // The arc's stored box is written as it stands, so it has to be current before saving.
        w.Double(a.Estensione.xmin);
        w.Double(a.Estensione.ymin);
        w.Double(a.Estensione.xmax);
        w.Double(a.Estensione.ymax);
        // One part per arc, starting at vertex 0. Arcs that were read from a single multipart
        // record are therefore written as separate records.
        w.Little(1);
        w.Little(a.NumVertici);
        w.Little(0);
        for (int k = 0; k < a.NumVertici; ++k) {
            w.Double(a.X[static_cast<size_t>(k)]);
            w.Double(a.Y[static_cast<size_t>(k)]);
        }
        AppendZM<CArco>(w, {&a}, z, m, r);
        records.push_back(std::move(w.Bytes()));
    }
    SetRewrite set;
    if (!WriteShpShx(set, path, type, list.Estensione, records, z ? r.zMin : 0, z ? r.zMax : 0, m ? r.mMin : 0,
                     m ? r.mMax : 0))
        return -2;
    return FinishSet(set, path, list);
}

// ============================================================= polygons

namespace {

// Z and M are reversed along with X and Y so that each value stays with its vertex; where they are
// empty nothing happens.
void ReverseRing(CPoligono& p)
{
    std::reverse(p.X.begin(), p.X.end());
    std::reverse(p.Y.begin(), p.Y.end());
    std::reverse(p.Z.begin(), p.Z.end());
    std::reverse(p.M.begin(), p.M.end());
}

// Label points and areas from the ".shb" when it matches the polygons.
bool ReadLabelFile(const char* path, CListaPoligoni& list)
{
    FILE* f = nullptr;
    if (ReadApriFile(Member(path, ".shb").c_str(), f) != -1) return false;
    const int n = LeggiIntero(f);
    // The file holds no key to its polygons except their order, so a differing count makes it
    // useless and the labels are computed instead.
    bool ok = n == list.GetSize();
    std::vector<std::array<double, 3>> values;
    char line[200];
    for (int i = 0; ok && i < n; ++i) {
        std::array<double, 3> v{};
        if (LeggiRiga(f, line, 200) != -1 || std::sscanf(line, "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3) ok = false;
        values.push_back(v);
    }
    if (ok && LeggiRiga(f, line, 200) == -1 && line[0] != '\0') ok = false;  // more lines than polygons
    std::fclose(f);
    if (!ok) return false;
    // Values are copied only after the whole file has been checked, so a bad line near the end
    // leaves the polygons as they were.
    for (int i = 1; i <= n; ++i) {
        CPoligono& p = *list.GetElemento(i);
        p.PuntoEtichetta = {values[static_cast<size_t>(i - 1)][0], values[static_cast<size_t>(i - 1)][1]};
        p.Superficie = values[static_cast<size_t>(i - 1)][2];
    }
    return true;
}

}  // namespace

int LeggiShapePoligoni(const char* path, CListaPoligoni& list)
{
    list.EliminaTutti();
    std::vector<uint8_t> data;
    Header h;
    if (!OpenShp(path, data, h, kShapePoligoni, "Errore: shapefile non di tipo POLIGONI")) return -2;
    Cursor c(data);
    const bool ok = ForEachRecord(c, kShapePoligoni, [&](int32_t expected, int type, int32_t words, size_t end) {
        Parts p;
        if (end > data.size() || ReadParts(c, type, words, end, p) != PartsResult::Ok) return false;
        const bool dropM = p.hasM && NoDataM(p);
        if (p.hasZ) list.HaZ = 1;
        if (p.hasM && !dropM) list.HaM = 1;
        std::vector<std::unique_ptr<CPoligono>> rings;
        const size_t nParts = p.starts.size();
        for (size_t k = 0; k < nParts; ++k) {
            const int from = p.starts[k];
            const int to = k + 1 < nParts ? p.starts[k + 1] : static_cast<int>(p.x.size());
            auto ring = std::make_unique<CPoligono>();
            ring->Alloca(to - from, p.hasZ, p.hasM && !dropM);
            for (int v = from; v < to; ++v) {
                ring->SetVertice(v - from + 1, p.x[static_cast<size_t>(v)], p.y[static_cast<size_t>(v)]);
                if (p.hasZ) ring->Z[static_cast<size_t>(v - from)] = p.z[static_cast<size_t>(v)];
                if (p.hasM && !dropM) ring->M[static_cast<size_t>(v - from)] = p.m[static_cast<size_t>(v)];
            }
            ring->Codice = ring->NumRecord = expected;
            ring->CalcolaEstensione();
            rings.push_back(std::move(ring));
        }
        // The only ring of a record is taken as a polygon whatever its direction, with the box
        // stored in the record.
        if (rings.size() == 1) {
            rings[0]->Estensione.xmin = p.box[0];
            rings[0]->Estensione.ymin = p.box[1];
            rings[0]->Estensione.xmax = p.box[2];
            rings[0]->Estensione.ymax = p.box[3];
            list.Aggiungi(std::move(rings[0]));
        } else if (rings.size() > 1) {
            // A ring with a positive signed area counts as outer, others as holes. A later
            // positive ring lying in the first outer one is reversed to become a hole. With areas
            // 100, 4 and -2, the second inside the first, outers stays 1; were the second
            // elsewhere, it would be 2.
            int firstOuter = -1, outers = 0;
            for (size_t k = 0; k < rings.size(); ++k) {
                CPoligono& r = *rings[k];
                r.Superficie = r.AreaConSegno();
                if (r.Superficie <= 0) continue;
                if (firstOuter < 0) {
                    firstOuter = static_cast<int>(k);
                    ++outers;
                } else if (PoligonoInPoligono(r, *rings[static_cast<size_t>(firstOuter)])) {
                    ReverseRing(r);
                    r.Superficie = r.AreaConSegno();
                } else {
                    ++outers;
                }
            }
            if (outers == 1) {
                std::unique_ptr<CPoligono> outer = std::move(rings[static_cast<size_t>(firstOuter)]);
                // The slot of the outer ring is null since the move above, so the test keeps it
                // from being added as its own hole.
                for (size_t k = 0; k < rings.size(); ++k)
                    if (rings[k]) outer->AggiungiBuco(std::move(rings[k]));
                outer->CalcolaEstensione();
                list.Aggiungi(std::move(outer));
            } else {
                // With no outer ring, or several, the holes' owners are not evident, so the rings
                // go through a temporary list where the topology code assigns them. Slots that are
                // null afterwards are skipped, and one record may yield several polygons.
                CListaPoligoni temporary;
                for (auto& r : rings) temporary.Aggiungi(std::move(r));
                TopoAssegnaPoligoniInterni(temporary, 0);
                for (auto& r : temporary.Elementi) {
                    if (!r) continue;
                    r->CalcolaEstensione();
                    list.Aggiungi(std::move(r));
                }
            }
        }
        return true;
    });
    ReadBox(list.Estensione, h);
    if (!ok) {
        list.EliminaTutti();
        return kErroreRecord;
    }
    if (list.GetSize() == 0) {
        if (TypeHasZ(h.type)) list.HaZ = 1;
        if (TypeHasM(h.type)) list.HaM = 1;
    }
    // Runs after all polygons are in the list, because the label file is matched by their count
    // and order. The fallback takes the quicker label search over four lines.
    if (!ReadLabelFile(path, list)) {
        for (auto& poly : list.Elementi) {
            // No starting values are needed, since PuntoEtichettaPoligono sets both coordinates on
            // each of its paths, even for an empty extent.
            double x, y;
            PuntoEtichettaPoligono(*poly, x, y, 0);
            poly->PuntoEtichetta = {x, y};
            poly->Superficie = poly->CalcolaArea();
        }
    }
    return FinishRead(path, list, true);
}

int ScriviShapePoligoni(const char* path, CListaPoligoni& list)
{
    DeleteSpatialIndex(path);
    const bool z = list.HaZ != 0, m = list.HaM != 0;
    const int type = z ? 15 : (m ? 25 : 5);
    list.Estensione.DaLista(list);
    Ranges r;
    std::vector<std::vector<uint8_t>> records;
    records.reserve(static_cast<size_t>(list.GetSize()));
    for (int i = 1; i <= list.GetSize(); ++i) {
        const CPoligono& poly = *list.GetElemento(i);
        // The outer ring comes first and its holes follow. The same order serves the starts, the
        // coordinates and the Z and M blocks, which must agree.
        std::vector<const CPoligono*> rings = {&poly};
        for (int k = 1; k <= poly.NumeroBuchi(); ++k) rings.push_back(poly.GetBuco(k));
        int total = 0;
        for (const CPoligono* ring : rings) total += ring->NumVertici;
        CEstensione e;
        e.DaPoligono(poly);
        Writer w;
        w.Little(type);
        w.Double(e.xmin);
        w.Double(e.ymin);
        w.Double(e.xmax);
        w.Double(e.ymax);
        w.Little(static_cast<int32_t>(rings.size()));
        w.Little(total);
        int start = 0;
        // Starts are running vertex totals: rings of 5 and 4 vertices start at 0 and 5, with 9
        // points in all.
        for (const CPoligono* ring : rings) {
            w.Little(start);
            start += ring->NumVertici;
        }
        for (const CPoligono* ring : rings)
            for (int k = 0; k < ring->NumVertici; ++k) {
                w.Double(ring->X[static_cast<size_t>(k)]);
                w.Double(ring->Y[static_cast<size_t>(k)]);
            }
        AppendZM<CPoligono>(w, rings, z, m, r);
        records.push_back(std::move(w.Bytes()));
    }
    const double placeholder = PolygonPlaceholder();
    SetRewrite set;
    if (!WriteShpShx(set, path, type, list.Estensione, records, z ? r.zMin : placeholder, z ? r.zMax : placeholder,
                     m ? r.mMin : placeholder, m ? r.mMax : placeholder))
        return -2;
    // The label file is a text with the count and then X, Y and area per polygon, in list order,
    // as ReadLabelFile expects. It joins the same set, so it is replaced together with the
    // geometry.
    if (g_scriviFileEtichette) {
        std::string text;
        char line[128];
        std::snprintf(line, sizeof line, "%d\n", list.GetSize());
        text += line;
        for (const auto& poly : list.Elementi) {
            std::snprintf(line, sizeof line, "%24.10G %24.10G %24.10G\n", poly->PuntoEtichetta.x, poly->PuntoEtichetta.y,
                          poly->Superficie);
            text += line;
        }
        const std::string shbTemp = set.Add(Member(path, ".shb"));
        if (shbTemp.empty() ||
            !set.Write(shbTemp, std::vector<uint8_t>(text.begin(), text.end()))) {
            ScriviLogTesto("Impossibile aprire il file", path);
            return -2;
        }
    } else {
        // Label points of the old polygons would not match the new ones.
        set.Obsolete(Member(path, ".shb"));
    }
    return FinishSet(set, path, list);
}

// ============================================================ list entries

namespace {

template <class List>
int Load(List& list, const char* path, int kind, int (*reader)(const char*, List&))
{
    // The kind is checked before the reader runs, because a reader begins by emptying the list. A
    // path of another kind answers 0 and leaves the list alone, whereas a failure during reading
    // does not.
    if (TipoShapefile(path) != kind) return 0;
    list.Modificato = 1;
    return reader(path, list);
}

}  // namespace

int LoadFromShape(CListaPunti& list, const char* path) { return Load(list, path, kShapePunti, LeggiShapePunti); }
int LoadFromShape(CListaArchi& list, const char* path) { return Load(list, path, kShapeArchi, LeggiShapeArchi); }
int LoadFromShape(CListaPoligoni& list, const char* path) { return Load(list, path, kShapePoligoni, LeggiShapePoligoni); }
int SaveToShape(CListaPunti& list, const char* path) { return ScriviShapePunti(path, list); }
int SaveToShape(CListaArchi& list, const char* path) { return ScriviShapeArchi(path, list); }
int SaveToShape(CListaPoligoni& list, const char* path) { return ScriviShapePoligoni(path, list); }

// ============================================================ the flag

namespace {

bool WriteFlag(const char* path)
{
    if (!path) return false;
    // Opened for update so that the rest of the file is kept. The path is used with the extension
    // it has, so it must name the very file to be marked.
    FILE* f = std::fopen(vortana::ResolvePath(path).c_str(), "r+b");
    if (!f) return false;
    const uint8_t flag[4] = {0x69, 0x68, 0x06, 0x00};
    const bool ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(flag, 1, 4, f) == 4;
    // Buffered bytes may be written only on closing, so a failed close counts as a failed write.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int Qzvector_IsTopologyOK(const char* path)
{
    if (!path) return 0;
    FILE* f = std::fopen(vortana::ResolvePath(path).c_str(), "rb");
    if (!f) return 0;
    uint8_t word[4] = {};
    const bool ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fread(word, 1, 4, f) == 4;
    std::fclose(f);
    int32_t value;
    std::memcpy(&value, word, 4);
    // The value is compared only if all four bytes were read; a file too short for them answers 0,
    // like a missing one.
    return ok && value == kTopologyFlag ? 1 : 0;
}

int Qzvector_SetTopologyOK(const char* path) { return WriteFlag(path) ? 1 : 0; }
