/*
 * Joins triangle strips end to end. A pair of strips is first classified by the end indices it
 * shares, the resulting rule number gives the joined length and triangle count, and the same
 * number selects the edit that makes the join. That edit is written twice, in ApplyCase on plain
 * vectors for MergeStrips and in GreedyJoin on a HeadStrip, so a changed rule must be changed in
 * the matcher, in CaseLength and in both edits. GreedyJoin consumes a list of non-empty strips,
 * which JoinStrips copies from its caller and TrianglesToStrip cuts from triangles with the
 * StripCons calls.
 */
#include "StripJoin.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "StripCons.h"
#include <unordered_map>

namespace stripjoin {

// Which join rule applies to a then b (1 to 21), 22 for none. a(i) and b(i)
// give the indices.
template <class SA, class SB>
int MatchCaseOf(const SA& a, size_t na, const SB& b, size_t nb)
{
    // An empty strip has no end to compare, and na - 1 below would wrap around.
    if (na == 0 || nb == 0) return 22;
    const uint32_t aL = a(na - 1), bL = b(nb - 1);
    // The tests run from the largest overlap to the smallest, three shared indices, then two, then
    // one, because the first hit wins and a larger overlap gives a shorter result.
    if (na >= 3 && nb >= 3) {
        if (a(0) == b(2) && a(1) == b(1) && a(2) == b(0)) return 1;
        if (a(0) == b(nb - 3) && a(1) == b(nb - 2) && a(2) == b(nb - 1)) return 2;
        if (a(na - 3) == b(0) && a(na - 2) == b(1) && aL == b(2)) return 3;
        if (a(na - 3) == bL && a(na - 2) == b(nb - 2) && aL == b(nb - 3)) return 4;
    }
    if (na >= 2 && nb >= 2) {
        if (a(0) == b(1) && a(1) == b(0)) return 5;
        if (a(0) == b(nb - 2) && a(1) == bL) return 6;
        if (aL == b(1) && a(na - 2) == b(0)) return 7;
        if (aL == b(nb - 2) && a(na - 2) == bL) return 8;
        // Rules 9 to 12 share an edge whose indices come in the wrong order for a plain overlap.
        // Only one index is dropped: a = 1 2 3 and b = 3 2 4 match rule 11 and give 1 2 3 2 4,
        // where 2 3 2 draws nothing.
        if (a(0) == b(0) && a(1) == b(1)) return 9;
        if (a(0) == bL && a(1) == b(nb - 2)) return 10;
        if (aL == b(0) && a(na - 2) == b(1)) return 11;
        if (aL == bL && a(na - 2) == b(nb - 2)) return 12;
    }
    if (a(0) == b(0)) return 13;
    if (a(0) == bL) return 14;
    if (aL == b(0)) return 15;
    if (aL == bL) return 16;
    // A single triangle can be turned so that its middle vertex comes to an end. Rules 17 to 21
    // use this when the vertex shared is the middle one of a three-index strip.
    if (na == 3 && nb == 3 && a(1) == b(1)) return 17;
    if (nb == 3 && na != 3 && a(0) == b(1)) return 18;
    if (nb == 3 && na != 3 && aL == b(1)) return 19;
    if (na == 3 && nb != 3 && bL == a(1)) return 20;
    if (na == 3 && nb != 3 && b(0) == a(1)) return 21;
    return 22;
}

int MatchCase(const uint32_t* a, size_t na, const uint32_t* b, size_t nb)
{
    return MatchCaseOf([a](size_t i) { return a[i]; }, na, [b](size_t i) { return b[i]; }, nb);
}

// Gives the joined length l and triangle count m without building the join. With na = 5 and nb =
// 4, rules 1 to 4 give l = 6, rules 5 to 8 give 7, rules 9 to 12 give 8 and rules 13 to 16 give 9,
// with m = 5 throughout. The arithmetic is signed since m drops below zero for very short strips.
void CaseLength(int c, long long na, long long nb, long long& l, long long& m)
{
    // A strip of n indices has n - 2 triangles, so this is the sum over both strips; the joint
    // triples that draw nothing are not counted.
    m = na + nb - 4;
    if (c <= 4) l = na + nb - 3;
    else if (c <= 8) l = na + nb - 2;
    else if (c <= 12) l = na + nb - 1;
    else if (c <= 16) l = na + nb;
    else if (c == 17) {
        l = 6;
        m = 2;
    } else if (c <= 19) {
        l = na + 3;
        m = na - 1;
    } else if (c <= 21) {
        l = nb + 3;
        m = nb - 1;
    } else {
        // Without a rule the result is a alone, so l does not exceed na and callers see that
        // nothing was gained.
        l = na;
        m = na - 2;
    }
}

namespace {

bool inTriple(uint32_t v, const uint32_t* t) { return v == t[0] || v == t[1] || v == t[2]; }

}  // namespace

// Compares as sets, so order and orientation do not matter. Both directions are needed: each index
// of (1, 1, 2) occurs in (1, 2, 3), but 3 does not occur in (1, 1, 2).
bool SameTriangle(const uint32_t* s, const uint32_t* t)
{
    return inTriple(s[0], t) && inTriple(s[1], t) && inTriple(s[2], t) && inTriple(t[0], s) && inTriple(t[1], s) &&
           inTriple(t[2], s);
}

bool CommonTriangle(const uint32_t* a, size_t na, const uint32_t* b, size_t nb)
{
    if (na < 3 || nb < 3) return false;
    // One strip is scanned in steps of three, comparing the triangles that
    // start at k and k + 2 whenever index k + 2 is in the other's triangle.
    auto sampled = [](const uint32_t* tri, const uint32_t* s, size_t ns) {
        // Index k + 2 ends the first window and starts the second, so one membership test can rule
        // out both. A strip of 8 indices has its windows at 0, 2, 3 and 5 compared.
        for (size_t k = 0; k + 5 <= ns; k += 3)
            if (inTriple(s[k + 2], tri) && (SameTriangle(tri, s + k) || SameTriangle(tri, s + k + 2))) return true;
        return false;
    };
    if (nb >= 5) {
        for (size_t i = 0; i + 3 <= na; ++i)
            if (sampled(a + i, b, nb)) return true;
        return false;
    }
    // Here b has fewer than five indices; if a is as short, the stepped scan would have no window
    // to look at, so every pair is compared.
    if (na < 5) {
        for (size_t i = 0; i + 3 <= na; ++i)
            for (size_t j = 0; j + 3 <= nb; ++j)
                if (SameTriangle(a + i, b + j)) return true;
        return false;
    }
    for (size_t j = 0; j + 3 <= nb; ++j)
        if (sampled(b + j, a, na)) return true;
    return false;
}

// Brings the shared indices to the end of a and the start of b, drops the copy in a, then appends
// b. The reversal of a must come before the drop, which takes from the back. The rule must come
// from MatchCaseOf for these same strips, since the drops and swaps do not check sizes.
void ApplyCase(int c, std::vector<uint32_t>& a, std::vector<uint32_t>& b)
{
    auto reverseA = [&] { std::reverse(a.begin(), a.end()); };
    auto reverseB = [&] { std::reverse(b.begin(), b.end()); };
    auto drop = [&](size_t k) { a.resize(a.size() - k); };
    switch (c) {
    case 1: reverseA(); drop(3); break;
    case 2: reverseA(); drop(3); reverseB(); break;
    case 3: drop(3); break;
    case 4: drop(3); reverseB(); break;
    case 5: reverseA(); drop(2); break;
    case 6: reverseA(); drop(2); reverseB(); break;
    case 7: drop(2); break;
    case 8: drop(2); reverseB(); break;
    case 9: reverseA(); drop(1); break;
    case 10: reverseA(); drop(1); reverseB(); break;
    case 11: drop(1); break;
    case 12: drop(1); reverseB(); break;
    case 13: reverseA(); break;
    case 14: reverseA(); reverseB(); break;
    case 15: break;
    case 16: reverseB(); break;
    case 17:
        // Both middle vertices move to the joint: a = 1 2 3 and b = 4 2 5 become 1 3 2 and 2 4 5,
        // joined as 1 3 2 2 4 5.
        std::swap(a[1], a[2]);
        std::swap(b[0], b[1]);
        break;
    case 18: std::swap(b[0], b[1]); reverseA(); break;
    case 19: std::swap(b[0], b[1]); break;
    case 20: std::swap(a[1], a[2]); reverseB(); break;
    case 21: std::swap(a[1], a[2]); break;
    default: return;
    }
    a.insert(a.end(), b.begin(), b.end());
}

namespace {

// A triangle of a strip as a set of indices: sorted, a repeated index
// standing for the missing ones, so (x, x, y) and (x, y, y) are one key.
struct TriKey {
    uint32_t v[3];
    bool operator==(const TriKey& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};

TriKey KeyOf(uint32_t x, uint32_t y, uint32_t z)
{
    if (x > y) std::swap(x, y);
    if (y > z) std::swap(y, z);
    if (x > y) std::swap(x, y);
    // After sorting, only a repeated smaller index needs rewriting: (7, 3, 3) sorts to (3, 3, 7)
    // and becomes (3, 7, 7), which is also the key of (7, 3, 7).
    if (x == y) return {{x, z, z}};
    return {{x, y, z}};
}

struct TriKeyHash {
    size_t operator()(const TriKey& k) const
    {
        uint64_t h = k.v[0] * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) + k.v[1] * 0xC2B2AE3D27D4EB4Full;
        h ^= (h >> 31) + k.v[2] * 0x165667B19E3779F9ull;
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// The strip that absorbs the others. Stored in a buffer that grows at
// both ends with an orientation flag, so reversing costs nothing and the
// physical start of each triangle stays put; every triangle is indexed by
// its key to answer "do the strips share a triangle" without a scan.
class HeadStrip {
public:
    // Filling starts in the middle, with room for totalIndices on either side. That is enough
    // because each strip of the list is pushed at most once as new content, and Reset goes back to
    // the middle.
    explicit HeadStrip(size_t totalIndices) : m_buf(2 * totalIndices + 16) {}

    void Reset(const std::vector<uint32_t>& s)
    {
        m_windows.clear();
        m_lo = m_hi = m_buf.size() / 2;
        m_rev = false;
        for (uint32_t v : s) PushBack(v);
    }
    size_t Size() const { return m_hi - m_lo; }
    uint32_t At(size_t i) const { return m_rev ? m_buf[m_hi - 1 - i] : m_buf[m_lo + i]; }
    void Reverse() { m_rev = !m_rev; }
    void PushBack(uint32_t v)
    {
        // When reversed, the logical back is the physical front, so the strip grows downwards.
        if (m_rev) m_buf[--m_lo] = v;
        else m_buf[m_hi++] = v;
        if (Size() >= 3) addWindow(Size() - 3);
    }
    void DropBack(size_t k)
    {
        const size_t n = Size();
        // Removes the windows that touch the last k indices. With n = 10 and k = 2 these are
        // windows 6 and 7; window 5 covers indices 5 to 7 and stays.
        if (n >= 3)
            for (size_t p = n >= k + 2 ? n - k - 2 : 0; p + 3 <= n; ++p) removeWindow(p);
        if (m_rev) m_lo += k;
        else m_hi -= k;
    }
    // Rebuilds the strip and its index. GreedyJoin calls it only under rules that require a
    // three-index head, so the copy stays small.
    void SwapSecondThird()
    {
        std::vector<uint32_t> s = Items();
        std::swap(s[1], s[2]);
        Reset(s);
    }
    std::vector<uint32_t> Items() const
    {
        std::vector<uint32_t> s(Size());
        for (size_t i = 0; i < s.size(); ++i) s[i] = At(i);
        return s;
    }
    bool HasTriangle(const TriKey& k) const { return m_windows.find(k) != m_windows.end(); }
    // A triangle at a position the scan in steps of three looks at: k and
    // k + 2 for k = 0, 3, 6, ... up to size - 5.
    bool HasSampledTriangle(const TriKey& k) const
    {
        auto it = m_windows.find(k);
        if (it == m_windows.end()) return false;
        const size_t n = Size();
        for (size_t s : it->second) {
            // Turns the stored physical start into a logical position under the present
            // orientation. With m_lo = 20 and m_hi = 28, start 20 is position 0 read forwards and
            // position 5 read reversed.
            const size_t p = m_rev ? m_hi - 3 - s : s - m_lo;
            if ((p % 3 == 0 && p + 5 <= n) || (p % 3 == 2 && p + 3 <= n)) return true;
        }
        return false;
    }

private:
    size_t physStart(size_t p) const { return m_rev ? m_hi - 3 - p : m_lo + p; }
    // Reads in physical order even when reversed, which is harmless because the key is sorted.
    TriKey keyAt(size_t s) const { return KeyOf(m_buf[s], m_buf[s + 1], m_buf[s + 2]); }
    void addWindow(size_t p)
    {
        const size_t s = physStart(p);
        m_windows[keyAt(s)].push_back(s);
    }
    void removeWindow(size_t p)
    {
        const size_t s = physStart(p);
        auto it = m_windows.find(keyAt(s));
        if (it == m_windows.end()) return;
        auto& v = it->second;
        auto pos = std::find(v.begin(), v.end(), s);
        if (pos != v.end()) {
            *pos = v.back();
            v.pop_back();
        }
        // HasTriangle only looks for the key, so an entry left with no starts would still report a
        // triangle that is gone.
        if (v.empty()) m_windows.erase(it);
    }

    std::vector<uint32_t> m_buf;
    size_t m_lo = 0, m_hi = 0;
    bool m_rev = false;
    std::unordered_map<TriKey, std::vector<size_t>, TriKeyHash> m_windows;
};

// Must give the same answers as CommonTriangle, including which windows are sampled, since the
// choice of joins depends on it. The head's index replaces the scan over a.
bool CommonTriangleWithHead(const HeadStrip& a, const std::vector<uint32_t>& b)
{
    const size_t na = a.Size(), nb = b.size();
    if (na < 3 || nb < 3) return false;
    if (nb >= 5) {
        for (size_t k = 0; k + 5 <= nb; k += 3)
            if (a.HasTriangle(KeyOf(b[k], b[k + 1], b[k + 2])) || a.HasTriangle(KeyOf(b[k + 2], b[k + 3], b[k + 4])))
                return true;
        return false;
    }
    if (na < 5) {
        const std::vector<uint32_t> s = a.Items();
        return CommonTriangle(s.data(), na, b.data(), nb);
    }
    for (size_t j = 0; j + 3 <= nb; ++j)
        if (a.HasSampledTriangle(KeyOf(b[j], b[j + 1], b[j + 2]))) return true;
    return false;
}

}  // namespace

// The greedy join: the first strip absorbs, as long as one exists, the
// candidate of best efficiency (the earliest on a tie); otherwise it goes to
// the output, chained by repeating indices, and the next strip leads.
// Only strips with an end vertex among the leading strip's end vertices can
// match a join rule, so candidates come from an index of end vertices; the
// order of the choices is the one of a full scan of the list.
void GreedyJoin(std::vector<std::vector<uint32_t>>& list, std::vector<uint32_t>& out)
{
    out.clear();
    const size_t count = list.size();
    if (count == 0) return;
    size_t total = 0;
    for (const auto& s : list) total += s.size();
    std::vector<char> alive(count, 1);
    std::unordered_map<uint32_t, std::vector<uint32_t>> byEnd;
    byEnd.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const auto& s = list[i];
        const size_t n = s.size();
        // The second and second-last indices count as ends too, because rules 17 to 21 may match
        // on a middle vertex. Reading s[0] and s[n - 1] requires that no strip in the list is
        // empty.
        const uint32_t ends[4] = {s[0], s[n > 1 ? 1 : 0], s[n > 1 ? n - 2 : 0], s[n - 1]};
        for (int e = 0; e < 4; ++e) {
            bool seen = false;
            for (int f = 0; f < e; ++f) seen = seen || ends[f] == ends[e];
            if (!seen) byEnd[ends[e]].push_back(static_cast<uint32_t>(i));
        }
    }
    // No join is longer than its two strips together, and chaining adds two indices per strip, so
    // out does not outgrow this.
    out.reserve(total + 2 * count);
    HeadStrip head(total);
    std::vector<uint32_t> candidates;
    size_t headId = 0;
    head.Reset(list[0]);
    alive[0] = 0;
    for (;;) {
        const size_t na = head.Size();
        candidates.clear();
        const uint32_t ends[4] = {head.At(0), head.At(na > 1 ? 1 : 0), head.At(na > 1 ? na - 2 : 0), head.At(na - 1)};
        for (uint32_t v : ends) {
            auto it = byEnd.find(v);
            if (it == byEnd.end()) continue;
            for (uint32_t id : it->second)
                if (alive[id]) candidates.push_back(id);
        }
        // One strip can be found through several vertices. Ascending ids also make the strict
        // comparison below keep the earliest strip on a tie.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        long best = -1;
        int bestCase = 22;
        double bestEfficiency = 0.0;
        auto at = [&head](size_t i) { return head.At(i); };
        for (uint32_t id : candidates) {
            const auto& b = list[id];
            const int c = MatchCaseOf(at, na, [&b](size_t i) { return b[i]; }, b.size());
            if (c == 22) continue;
            long long l = 0, m = 0;
            CaseLength(c, static_cast<long long>(na), static_cast<long long>(b.size()), l, m);
            // The join must lengthen the head: a three-index b matched by rule 3 gives l = na and
            // is passed over.
            if (l <= static_cast<long long>(na) || CommonTriangleWithHead(head, b)) continue;
            const double efficiency = static_cast<double>(m) / static_cast<double>(l);
            // The first candidate is taken whatever its ratio, which may be zero or negative for
            // tiny strips. With na = 5, four indices joined by rule 7 give 5/7, about 0.71, while
            // ten joined by rule 15 give 11/15, about 0.73, and win.
            if (best < 0 || efficiency > bestEfficiency) {
                best = static_cast<long>(id);
                bestCase = c;
                bestEfficiency = efficiency;
            }
        }
        if (best >= 0) {
            std::vector<uint32_t>& b = list[static_cast<size_t>(best)];
            alive[static_cast<size_t>(best)] = 0;
            // The three switches repeat ApplyCase in its order: reverse the head, drop from its
            // back, then prepare b.
            switch (bestCase) {
            case 1: case 2: case 5: case 6: case 9: case 10: case 13: case 14: head.Reverse(); break;
            default: break;
            }
            switch (bestCase) {
            case 1: case 2: case 3: case 4: head.DropBack(3); break;
            case 5: case 6: case 7: case 8: head.DropBack(2); break;
            case 9: case 10: case 11: case 12: head.DropBack(1); break;
            default: break;
            }
            switch (bestCase) {
            case 2: case 4: case 6: case 8: case 10: case 12: case 14: case 16:
                std::reverse(b.begin(), b.end());
                break;
            case 17: head.SwapSecondThird(); std::swap(b[0], b[1]); break;
            case 18: std::swap(b[0], b[1]); head.Reverse(); break;
            case 19: std::swap(b[0], b[1]); break;
            case 20: head.SwapSecondThird(); std::reverse(b.begin(), b.end()); break;
            case 21: head.SwapSecondThird(); break;
            default: break;
            }
            for (uint32_t v : b) head.PushBack(v);
            // Releases the memory of the absorbed strip. Its id stays in byEnd, but the alive flag
            // keeps it from being read again.
            std::vector<uint32_t>().swap(b);
            continue;
        }
        // Links strips without drawing: after 8 9, a head 4 5 6 gives 8 9 9 4 4 5 6, and each of
        // the four triples before 4 5 6 repeats an index.
        if (!out.empty()) {
            const uint32_t last = out.back();
            out.push_back(last);
            out.push_back(head.At(0));
        }
        for (size_t i = 0; i < na; ++i) out.push_back(head.At(i));
        while (headId < count && !alive[headId]) ++headId;
        if (headId == count) break;
        head.Reset(list[headId]);
        alive[headId] = 0;
    }
}

}  // namespace stripjoin

BOOL StripJoinScore(const CUIntArray& a, const CUIntArray& b, int* l, int* m, double* efficiency)
{
    const auto& va = a.vec();
    const auto& vb = b.vec();
    const int c = stripjoin::MatchCase(va.data(), va.size(), vb.data(), vb.size());
    long long len = 0, tris = 0;
    const long long na = static_cast<long long>(va.size());
    stripjoin::CaseLength(c, na, static_cast<long long>(vb.size()), len, tris);
    // Strips that share a triangle are not joined.
    if (len > na && stripjoin::CommonTriangle(va.data(), va.size(), vb.data(), vb.size())) {
        len = na;
        tris = na - 2;
    }
    if (l) *l = static_cast<int>(std::clamp<long long>(len, INT_MIN, INT_MAX));
    if (m) *m = static_cast<int>(std::clamp<long long>(tris, INT_MIN, INT_MAX));
    if (efficiency) *efficiency = len > 0 ? static_cast<double>(tris) / static_cast<double>(len) : 0.0;
    return len > na ? TRUE : FALSE;
}

BOOL MergeStrips(CUIntArray& a, CUIntArray& b)
{
    // Applies the first matching rule without the tests for length and shared triangles in
    // StripJoinScore. For a = 1 2 3 4 and b = 2 3 4, rule 3 leaves a as it was and this returns
    // TRUE, where StripJoinScore returns FALSE.
    const int c = stripjoin::MatchCase(a.GetData(), a.vec().size(), b.GetData(), b.vec().size());
    if (c == 22) return FALSE;
    stripjoin::ApplyCase(c, a.vec(), b.vec());
    return TRUE;
}

BOOL JoinStrips(const CStripList& strips, CStrip& out)
{
    out.UnLoad();
    std::vector<std::vector<uint32_t>> list;
    list.reserve(static_cast<size_t>(strips.GetSize()));
    // An empty strip has nothing to give and no end to join at.
    for (const CUIntArray& s : strips)
        if (!s.IsEmpty()) list.push_back(s.vec());
    if (list.empty()) return FALSE;
    CUIntArray joined;
    stripjoin::GreedyJoin(list, joined.vec());
    out.Set(joined, PRIM_TRIANGLE_STRIP);
    return out.GetNumIndex() > 0 ? TRUE : FALSE;
}

BOOL TrianglesToStrip(const CPoint3DArray& points, const CTriangleArray& triangles, CStrip& out)
{
    out.UnLoad();
    // Without points every vertex id is out of range.
    if (points.IsEmpty()) return FALSE;
    StripConsContext* ctx = StripConsNew();
    if (!ctx) return FALSE;
    // Parameters can be set only while neither phase is open, so they come before the input phase.
    StripConsSetParam(ctx, SC_MIN_VERTEX_ID, 0);
    StripConsSetParam(ctx, SC_MAX_VERTEX_ID, points.GetSize() - 1);
    // Keeps fans out, as the output is read as strips whatever its type: a fan 1 2 3 4 holds (1,
    // 3, 4), but read as a strip it would give (2, 3, 4).
    StripConsSetParam(ctx, SC_MIN_FAN_VERTICES, INT_MAX);
    StripConsSetParam(ctx, SC_HONOUR_WINDING, 0);

    StripConsOpenInput(ctx);
    // A triangle naming a point outside the array is refused and left out.
    for (const CTriangle& t : triangles) StripConsAddTriangle(ctx, t.i0, t.i1, t.i2);
    StripConsCloseInput(ctx);

    std::vector<std::vector<uint32_t>> list;
    list.reserve(static_cast<size_t>(triangles.GetSize()) / 2 + 1);
    StripConsOpenOutput(ctx);
    uint32_t first = 0, second = 0;
    // Success returns the primitive type, which is positive; SC_NO_MORE and the other failures are
    // negative and end the loop.
    while (StripConsFirstVertices(ctx, &first, &second) >= 0) {
        std::vector<uint32_t> strip;
        strip.reserve(16);
        strip.push_back(first);
        strip.push_back(second);
        uint32_t next = 0;
        while (StripConsNextVertex(ctx, &next) == SC_OK) strip.push_back(next);
        list.push_back(std::move(strip));
    }
    StripConsCloseOutput(ctx);
    StripConsFree(ctx);

    CUIntArray joined;
    if (!list.empty()) stripjoin::GreedyJoin(list, joined.vec());
    out.Set(joined, PRIM_TRIANGLE_STRIP);
    return out.GetNumIndex() > 0 ? TRUE : FALSE;
}
