#include "PositionLocator.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Encoding.h"
#include "Home.h"
#include "PrivateProfile.h"
#include "Utf8Cut.h"

namespace plugin {

// --- point in polygon ------------------------------------------------------------

namespace {

// The score of one edge (a = previous vertex - point, b = next vertex -
// point) in half crossings; 4 tells the point lies on the edge.
inline int EdgeScore(double dx1, double dy1, double dx2, double dy2)
{
    const double dd = dy1 * dy2;
    if (dd > 0) return 0;
    const double c1 = dx1 * dy2, c2 = dy1 * dx2;
    if (c1 == c2 && dx1 * dx2 <= 0) return 4;
    if (dd < 0) {
        if (dy1 > 0) return c1 > c2 ? -2 : 0;
        return c1 < c2 ? 2 : 0;
    }
    if (dy2 != 0) {
        if (dx1 > 0) return 0;
        return dy2 > 0 ? 1 : -1;
    }
    if (dy1 != 0 && dx2 <= 0) return dy1 > 0 ? -1 : 1;
    return 0;
}

}  // namespace

int PointInPolygon(double x, double y, const double* xs, const double* ys, int count)
{
    if (count <= 0 || !xs || !ys) return 1;
    int sum = 0;
    double dx1 = xs[0] - x, dy1 = ys[0] - y;
    const double dx0 = dx1, dy0 = dy1;
    for (int i = 1; i < count; ++i) {
        const double dx2 = xs[i] - x, dy2 = ys[i] - y;
        const int s = EdgeScore(dx1, dy1, dx2, dy2);
        if (s == 4) return 2;
        sum += s;
        dx1 = dx2;
        dy1 = dy2;
    }
    const int s = EdgeScore(dx1, dy1, dx0, dy0);
    if (s == 4) return 2;
    sum += s;
    const int w = sum / 2;  // truncated toward zero
    if (w == 1 || w == -1) return 0;
    if (w == 0) return 1;
    return -1;
}

int FindMunicipality(const std::vector<CMunicipalPolygon>& table, double x, double y)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].Contains(x, y)) return static_cast<int>(i);
    return -1;
}

// --- the boundary file ----------------------------------------------------------------

namespace {

int32_t ReadLe32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

float ReadLeFloat(const unsigned char* p)
{
    const uint32_t bits = uint32_t(ReadLe32(p));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A name field: up to its first zero byte or its full width; quotes become
// apostrophes; Windows-made bytes become UTF-8.
CString NameField(const unsigned char* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    std::string s(reinterpret_cast<const char*>(p), n);
    std::replace(s.begin(), s.end(), '"', '\'');
    return CString(WindowsTextToUtf8(s).c_str());
}

constexpr size_t kNamesSize = 19 + 19 + 29;

}  // namespace

BOOL ReadMunicipalBoundaries(const char* path, std::vector<CMunicipalPolygon>& table)
{
    if (!path || !*path) return FALSE;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return FALSE;
    // Records are read one at a time and checked against what is left of
    // the file, so no count in the file can ask for more than it holds.
    long fileSize = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    unsigned char head[4];
    if (fileSize < 4 || std::fread(head, 1, 4, f) != 4) {
        std::fclose(f);
        return TRUE;
    }
    const int32_t records = ReadLe32(head);
    long left = fileSize - 4;
    std::vector<unsigned char> buffer;
    for (int32_t r = 0; r < records; ++r) {
        unsigned char fixed[4 + kNamesSize];
        if (left < long(sizeof fixed) || std::fread(fixed, 1, sizeof fixed, f) != sizeof fixed) break;
        left -= long(sizeof fixed);
        const int32_t n = ReadLe32(fixed);
        if (n < 0 || int64_t(n) * 8 > int64_t(left)) break;
        buffer.resize(size_t(n) * 8);
        if (n > 0 && std::fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) break;
        left -= long(buffer.size());
        if (n == 0) continue;  // no outline: nothing can lie in it
        CMunicipalPolygon p;
        p.region = NameField(fixed + 4, 19);
        p.province = NameField(fixed + 4 + 19, 19);
        p.municipality = NameField(fixed + 4 + 38, 29);
        p.count = n;
        p.x.resize(size_t(n));
        p.y.resize(size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            p.x[size_t(i)] = ReadLeFloat(buffer.data() + 4 * size_t(i));
            p.y[size_t(i)] = ReadLeFloat(buffer.data() + 4 * (size_t(n) + size_t(i)));
            p.minX = std::min(p.minX, p.x[size_t(i)]);
            p.maxX = std::max(p.maxX, p.x[size_t(i)]);
            p.minY = std::min(p.minY, p.y[size_t(i)]);
            p.maxY = std::max(p.maxY, p.y[size_t(i)]);
        }
        table.push_back(std::move(p));
    }
    std::fclose(f);
    return TRUE;
}

// --- label ordering ---------------------------------------------------------------

void OrderLabelKeys(std::vector<LabelKey>& keys, double cameraX, double cameraY)
{
    const int cx = LabelCell(cameraX), cy = LabelCell(cameraY);
    for (LabelKey& k : keys) {
        if (std::abs(k.cellX - cx) > 3 || std::abs(k.cellY - cy) > 3) {
            k.distance = 1e300;
        } else {
            const double dx = k.x - cameraX, dy = k.y - cameraY;
            k.distance = dx * dx + dy * dy;
        }
    }
    // Far labels all share one distance: set apart first, only the near
    // ones need sorting.
    const auto far = std::partition(keys.begin(), keys.end(), [](const LabelKey& k) { return k.distance < 1e300; });
    std::sort(keys.begin(), far, [](const LabelKey& a, const LabelKey& b) { return a.distance < b.distance; });
}

void OrderLabels(std::vector<LocatorLabel>& labels, double cameraX, double cameraY)
{
    std::vector<LabelKey> keys(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        const LocatorLabel& l = labels[i];
        keys[i] = {0.0, l.cellX, l.cellY, l.x, l.y, uint32_t(i)};
    }
    OrderLabelKeys(keys, cameraX, cameraY);
    std::vector<LocatorLabel> ordered;
    ordered.reserve(labels.size());
    for (const LabelKey& k : keys) {
        ordered.push_back(std::move(labels[k.index]));
        ordered.back().distance = k.distance;
    }
    labels.swap(ordered);
}

void OrderLabelSets(ILocatorLabelOwner& owner, double cameraX, double cameraY)
{
    const int sets = owner.GetLabelSetCount();
    std::vector<LocatorLabel> copy;
    for (int i = 0; i < sets; ++i) {
        std::this_thread::yield();
        copy.clear();
        if (!owner.CopyLabelSet(i, copy)) continue;
        OrderLabels(copy, cameraX, cameraY);
        owner.WriteLabelSet(i, copy);
    }
}

// --- the locator thread -----------------------------------------------------------------

namespace {

struct Locator {
    std::vector<CMunicipalPolygon> working;  // read by the thread
    std::vector<CMunicipalPolygon> lookup;   // window thread only
    ILocatorLabelOwner* owner = nullptr;

    std::mutex lock;  // position and results
    double x = -1.0, y = -1.0;
    // Each change of the position counts one up; the thread notes which one
    // it last read. An unchanged report for a position the thread has not
    // read yet is kept as "settled" until the thread reads it, so that it
    // cannot clear the new-position flag under a change still to be seen.
    uint64_t positionSeq = 0, readSeq = 0;
    bool settled = false;
    char municipality[32] = {}, province[32] = {}, region[32] = {};

    std::atomic<int32_t> newPosition{0};
    std::atomic<int32_t> stop{0};
    std::atomic<long> scans{0};
    std::unique_ptr<std::thread> thread;
    std::atomic<bool> ended{true};

    // Wakes the thread's idle wait and the stopping side's poll early.
    std::mutex wakeLock;
    std::condition_variable wake;
};

Locator& L()
{
    static Locator* l = new Locator;  // lives for the process
    return *l;
}

// Names are UTF-8: an accented name can need more than the 32 bytes.
void CopyName(char* out, const CString& name)
{
    CopyUtf8Cut(out, 32, static_cast<const char*>(name));
}

void ReadPosition(Locator& l, double& x, double& y)
{
    std::lock_guard<std::mutex> g(l.lock);
    x = l.x;
    y = l.y;
    l.readSeq = l.positionSeq;
    // The report that found this position unchanged came before the thread
    // read it: the scan that starts now may finish.
    if (l.settled) {
        l.settled = false;
        l.newPosition.store(0);
    }
}

void EndThread(Locator& l)
{
    l.stop.store(0);
    l.ended.store(true);
    std::lock_guard<std::mutex> g(l.wakeLock);
    l.wake.notify_all();
}

void LocatorThreadProc()
{
    Locator& l = L();
    try {
        for (;;) {
            // 1.-2.
            if (l.stop.load()) break;
            if (!l.newPosition.load()) {
                std::unique_lock<std::mutex> g(l.wakeLock);
                l.wake.wait_for(g, std::chrono::milliseconds(500),
                                [&] { return l.stop.load() != 0 || l.newPosition.load() != 0; });
                continue;
            }
            // 3.
            l.newPosition.store(0);
            double x, y;
            ReadPosition(l, x, y);
            // 4. A new report restarts the scan with the newest position; it
            // ends only once a report found the position unchanged.
            int found = -1;
            bool stopped = false;
            for (size_t i = 0; i < l.working.size(); ++i) {
                std::this_thread::yield();
                if (l.stop.load()) {
                    stopped = true;
                    break;
                }
                if (l.newPosition.load()) {
                    ReadPosition(l, x, y);
                    i = size_t(-1);  // from the first polygon again
                    continue;
                }
                if (l.working[i].Contains(x, y)) {
                    found = int(i);
                    break;
                }
            }
            if (stopped) break;
            // 5.
            {
                std::lock_guard<std::mutex> g(l.lock);
                if (found >= 0) {
                    CopyName(l.municipality, l.working[size_t(found)].municipality);
                    CopyName(l.province, l.working[size_t(found)].province);
                    CopyName(l.region, l.working[size_t(found)].region);
                } else {
                    l.municipality[0] = l.province[0] = l.region[0] = '\0';
                }
            }
            l.scans.fetch_add(1);
            // 6.
            if (l.owner) OrderLabelSets(*l.owner, x, y);
        }
    } catch (...) {
        // 7. An exception ends the thread.
    }
    EndThread(l);
}

}  // namespace

bool LocatorAffinityEnabled()
{
    const std::string file = (vortana::ProfileFolder() / "Vortana3DViewer.ini").string();
    return vortana::ProfileReadString(file.c_str(), "THREADS", "LoaderAffinity", "0").Compare("1") == 0;
}

uint64_t LocatorAffinityMask(int processors)
{
    if (processors <= 1) return 0x1;
    if (processors == 2) return 0x2;
    return 0xE;
}

int StartLocator()
{
    Locator& l = L();
    if (l.thread) StopLocator();
    {
        std::lock_guard<std::mutex> g(l.lock);
        l.x = -1.0;
        l.y = -1.0;
        l.readSeq = l.positionSeq;
        l.settled = false;
        l.municipality[0] = l.province[0] = l.region[0] = '\0';
    }
    l.newPosition.store(1);
    l.stop.store(0);
    l.scans.store(0);
    l.ended.store(false);
    try {
        l.thread = std::make_unique<std::thread>(LocatorThreadProc);
    } catch (...) {
        l.ended.store(true);
        l.thread.reset();
        return -1;
    }
    // Keeping the locator off the first processor, where the drawing runs,
    // is a setting shared with the viewer's loaders: pinning on a shared
    // machine can do more harm than good.
    if (LocatorAffinityEnabled()) {
        const unsigned n = std::thread::hardware_concurrency();
        const uint64_t mask = LocatorAffinityMask(n == 0 ? 1 : int(n));
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < 64; ++cpu)
            if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &set);
        pthread_setaffinity_np(l.thread->native_handle(), sizeof set, &set);
    }
    return 1;
}

void StopLocator()
{
    Locator& l = L();
    if (!l.thread) return;
    l.stop.store(1);
    {
        std::unique_lock<std::mutex> g(l.wakeLock);
        l.wake.notify_all();
        // The acknowledgement: the thread clears the flag as its last act.
        while (!l.ended.load()) l.wake.wait_for(g, std::chrono::milliseconds(100));
    }
    if (l.thread->joinable()) l.thread->join();
    l.thread.reset();
}

bool IsLocatorRunning() { return L().thread != nullptr; }

void SetLocatorPosition(double x, double y)
{
    Locator& l = L();
    bool changed;
    {
        std::lock_guard<std::mutex> g(l.lock);
        changed = x != l.x || y != l.y;
        if (changed) {
            l.x = x;
            l.y = y;
            ++l.positionSeq;
            l.settled = false;
            l.newPosition.store(1);
        } else if (l.readSeq == l.positionSeq) {
            // The thread scans the newest position: let the scan finish.
            l.newPosition.store(0);
        } else {
            // A change the thread has not read yet (it still waits, or scans
            // an older position): clearing the flag now would lose it.
            l.settled = true;
        }
    }
    if (changed) {
        std::lock_guard<std::mutex> g(l.wakeLock);
        l.wake.notify_all();
    }
}

BOOL GetLocatorResult(char* municipality, char* province, char* region)
{
    Locator& l = L();
    std::lock_guard<std::mutex> g(l.lock);
    if (municipality) std::memcpy(municipality, l.municipality, 32);
    if (province) std::memcpy(province, l.province, 32);
    if (region) std::memcpy(region, l.region, 32);
    return l.municipality[0] != '\0';
}

BOOL LookupMunicipality(double x, double y, CString* municipality, CString* province, CString* region)
{
    if (municipality) municipality->Empty();
    if (province) province->Empty();
    if (region) region->Empty();
    const std::vector<CMunicipalPolygon>& table = L().lookup;
    const int i = FindMunicipality(table, x, y);
    if (i < 0) return FALSE;
    if (municipality) *municipality = table[size_t(i)].municipality;
    if (province) *province = table[size_t(i)].province;
    if (region) *region = table[size_t(i)].region;
    return TRUE;
}

int GetMunicipalityCount() { return int(L().lookup.size()); }

long GetLocatorScanCount() { return L().scans.load(); }

int LoadMunicipalBoundaries(const char* path, ILocatorLabelOwner* owner)
{
    Locator& l = L();
    StopLocator();
    l.owner = owner;
    l.working.clear();
    ReadMunicipalBoundaries(path, l.working);
    l.lookup = l.working;
    return StartLocator();
}

void SetLocatorLabelOwner(ILocatorLabelOwner* owner)
{
    Locator& l = L();
    const bool running = IsLocatorRunning();
    StopLocator();
    l.owner = owner;
    if (running) StartLocator();
}

}  // namespace plugin
