/*
 * Turns a 24-bit image into one palette index per pixel plus three palette arrays. ReduceColours
 * first tries an exact palette. If there are too many distinct colours, it counts them in a hash
 * table, coarsening the channels until they fit, and lets MedianCut choose the representatives.
 * Each pixel then gets the nearest representative, with a second hash table remembering earlier
 * answers. Pixels, histogram and representatives stay on the coarsened scale until the palette is
 * written, when they are stretched back to 0..255.
 */
#include "ColourReduction.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "RasterLog.h"

namespace qzimage {

namespace {

constexpr int kBuckets = 6553;
// Also the capacity reserved for the histogram, so its entries never move while BuildHistogram
// holds a pointer to one.
constexpr size_t kMaxHistColours = 32768;

// The weighted sum is at most 255 * 90047 = 22961985, which fits an int. White falls in bucket
// 22961985 % 6553 = 273 and black in bucket 0.
inline int Bucket(int r, int g, int b)
{
    return static_cast<int>((static_cast<uint32_t>(r * 33023 + g * 30013 + b * 27011) & 0x7FFFFFFFu) % kBuckets);
}

// The top byte stays 0, so the 0xFFFFFFFF used below as the previous colour cannot equal a real
// one. Comparing packed values orders by red, then green, then blue.
inline uint32_t Pack(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

void Note(char* message, size_t size, const char* text)
{
    if (message && size) std::snprintf(message, size, "%s", text);
}

// Chained hash table from a colour to a value (a pixel count or an index),
// with the 6553 buckets the reduction has always used; entries live in one
// array and chain by position.
class ColourHash {
public:
    // A head of -1 marks an empty chain. The capacity is only a reservation, not a limit; the
    // pointers from Find and Add hold until the entry array has to grow.
    explicit ColourHash(size_t capacity) : m_heads(kBuckets, -1) { m_entries.reserve(capacity); }
    // The entry of the colour, or null.
    uint32_t* Find(uint32_t colour, int bucket)
    {
        for (int i = m_heads[static_cast<size_t>(bucket)]; i >= 0; i = m_entries[static_cast<size_t>(i)].next)
            if (m_entries[static_cast<size_t>(i)].colour == colour) return &m_entries[static_cast<size_t>(i)].value;
        return nullptr;
    }
    // New entries go to the head of their chain.
    uint32_t* Add(uint32_t colour, int bucket, uint32_t value)
    {
        // The new entry must take the old head as its successor before the head is redirected, or
        // the rest of the chain would be lost.
        m_entries.push_back(Entry{colour, value, m_heads[static_cast<size_t>(bucket)]});
        m_heads[static_cast<size_t>(bucket)] = static_cast<int>(m_entries.size() - 1);
        return &m_entries.back().value;
    }
    size_t Size() const { return m_entries.size(); }
    // The entries bucket by bucket, each chain from its head.
    template <class F> void ForEach(F f) const
    {
        for (int b = 0; b < kBuckets; ++b)
            for (int i = m_heads[static_cast<size_t>(b)]; i >= 0; i = m_entries[static_cast<size_t>(i)].next)
                f(m_entries[static_cast<size_t>(i)].colour, m_entries[static_cast<size_t>(i)].value);
    }

private:
    struct Entry {
        uint32_t colour;
        uint32_t value;
        int next;
    };
    std::vector<int> m_heads;
    std::vector<Entry> m_entries;
};

enum class HistResult { Ok, TooManyColours };

HistResult BuildHistogram(const uint8_t* rgb, size_t pixels, ColourHash& hash)
{
    uint32_t lastColour = 0xFFFFFFFFu;
    uint32_t* lastCount = nullptr;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        const uint32_t colour = Pack(p[0], p[1], p[2]);
        // Runs of one colour are counted through the saved pointer without a lookup.
        if (colour == lastColour) {
            ++*lastCount;
            continue;
        }
        const int bucket = Bucket(p[0], p[1], p[2]);
        uint32_t* count = hash.Find(colour, bucket);
        if (count) {
            ++*count;
        } else {
            // Only a new colour can exceed the limit, so an image with exactly 32768 colours still
            // succeeds. On failure the table holds partial counts and cannot be used.
            if (hash.Size() >= kMaxHistColours) return HistResult::TooManyColours;
            count = hash.Add(colour, bucket, 1);
        }
        lastColour = colour;
        lastCount = count;
    }
    return HistResult::Ok;
}

// Exact path: at most limit distinct colours, sorted by their packed value.
bool ExactColours(const uint8_t* rgb, size_t pixels, size_t limit, std::vector<uint32_t>& list)
{
    list.clear();
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        const uint32_t colour = Pack(p[0], p[1], p[2]);
        if (colour == last) continue;
        last = colour;
        // The list stays sorted at each insertion, which allows the binary search here and later
        // lets a colour's position serve as its palette index.
        auto it = std::lower_bound(list.begin(), list.end(), colour);
        if (it != list.end() && *it == colour) continue;
        if (list.size() >= limit) return false;
        list.insert(it, colour);
    }
    return true;
}

}  // namespace

// Splits the colours into boxes and returns one averaged colour per box. Boxes are ranges within
// the colours array, which is reordered in place, so the caller loses its original order. The
// result can be shorter than wanted, once no box has two colours left.
std::vector<HistColour> MedianCut(std::vector<HistColour>& colours, long totalPixels, int maxValue, int wanted)
{
    struct Box {
        size_t first;
        size_t count;
        long pixels;
    };
    std::vector<Box> boxes;
    boxes.reserve(static_cast<size_t>(std::max(wanted, 1)));
    boxes.push_back(Box{0, colours.size(), totalPixels});
    while (static_cast<int>(boxes.size()) < wanted) {
        // Boxes are kept by falling pixel count, so the first one with at least two colours is the
        // most populated that can still be split.
        size_t bi = 0;
        while (bi < boxes.size() && boxes[bi].count < 2) ++bi;
        if (bi == boxes.size()) break;
        Box& box = boxes[bi];
        const auto begin = colours.begin() + static_cast<long>(box.first);
        const auto end = begin + static_cast<long>(box.count);
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        for (auto it = begin; it != end; ++it) {
            const int v[3] = {it->r, it->g, it->b};
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], v[c]);
                hi[c] = std::max(hi[c], v[c]);
            }
        }
        // Ranges weighted by the channels' share of luminance.
        const long rl = 77L * (hi[0] - lo[0]), gl = 150L * (hi[1] - lo[1]), bl = 29L * (hi[2] - lo[2]);
        // The widest weighted range wins, with ties going to red, then green. Ranges of 100, 60
        // and 200 weigh 7700, 9000 and 5800, so green is chosen although blue spreads further.
        const int channel = (rl >= gl && rl >= bl) ? 0 : (gl >= bl ? 1 : 2);
        // Equal channel values keep a fixed order so results never depend on
        // the sort.
        std::sort(begin, end, [channel](const HistColour& a, const HistColour& b) {
            const int va = channel == 0 ? a.r : channel == 1 ? a.g : a.b;
            const int vb = channel == 0 ? b.r : channel == 1 ? b.g : b.b;
            if (va != vb) return va < vb;
            return Pack(a.r, a.g, a.b) < Pack(b.r, b.g, b.b);
        });
        const long half = box.pixels / 2;
        long lower = begin->count;
        size_t i = 1;
        // Moves colours into the lower part until it holds half the pixels, but always leaves one
        // for the upper part. Counts 1, 1, 1, 1 split two and two; counts 5, 1, 1, 1 split after
        // the first, since 5 already reaches the half of 4.
        for (; i < box.count - 1; ++i) {
            if (lower >= half) break;
            lower += (begin + static_cast<long>(i))->count;
        }
        // Must be taken from the box before its count and pixels are cut down to the lower part.
        const Box upper{box.first + i, box.count - i, box.pixels - lower};
        box.count = i;
        box.pixels = lower;
        boxes.push_back(upper);
        // Restores the order the search at the top of the loop depends on. The stable sort keeps
        // boxes of equal size in a fixed order.
        std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.pixels > b.pixels; });
    }
    std::vector<HistColour> reps;
    reps.reserve(boxes.size());
    for (const Box& box : boxes) {
        // Average weighted by pixel count and rounded down: red 10 on three pixels and red 20 on
        // one give 50 / 4 = 12. The 64-bit sums leave room for large images.
        uint64_t sr = 0, sg = 0, sb = 0, n = 0;
        for (size_t k = box.first; k < box.first + box.count; ++k) {
            const HistColour& c = colours[k];
            sr += uint64_t(c.r) * c.count;
            sg += uint64_t(c.g) * c.count;
            sb += uint64_t(c.b) * c.count;
            n += c.count;
        }
        if (n == 0) n = 1;
        const uint64_t limit = static_cast<uint64_t>(maxValue);
        reps.push_back(HistColour{static_cast<uint8_t>(std::min(sr / n, limit)), static_cast<uint8_t>(std::min(sg / n, limit)),
                                  static_cast<uint8_t>(std::min(sb / n, limit)), static_cast<uint32_t>(n)});
    }
    return reps;
}

// Expects three bytes per pixel in red, green, blue order, without row padding. The returned index
// buffer comes from malloc and belongs to the caller; null means failure. The palette arrays need
// room for the colour limit in force, at most 256 entries.
uint8_t* ReduceColours(const uint8_t* pixels, int width, int height, int maxColours, uint8_t* red, uint8_t* green,
                       uint8_t* blue, char* message, size_t messageSize, int* colourCount)
{
    if (!pixels || width <= 0 || height <= 0 || !red || !green || !blue) return nullptr;
    // Zero or less means 255 colours. The ceiling of 256 is what a one-byte index can address.
    if (maxColours <= 0) maxColours = 255;
    if (maxColours > 256) maxColours = 256;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* indexes = static_cast<uint8_t*>(std::malloc(count));
    if (!indexes) {
        Note(message, messageSize, "Conv24to8() - impossibile allocare memoria per l'immagine ad 8 bit");
        return nullptr;
    }

    // Few enough colours: each keeps its exact value.
    try {
        std::vector<uint32_t> list;
        list.reserve(257);
        if (ExactColours(pixels, count, static_cast<size_t>(maxColours), list)) {
            uint32_t last = 0xFFFFFFFFu;
            uint8_t lastIndex = 0;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = pixels + 3 * i;
                const uint32_t colour = Pack(p[0], p[1], p[2]);
                if (colour != last) {
                    last = colour;
                    // The search always finds the colour, because ExactColours has listed every
                    // one in the image.
                    lastIndex = static_cast<uint8_t>(std::lower_bound(list.begin(), list.end(), colour) - list.begin());
                }
                indexes[i] = lastIndex;
            }
            for (size_t k = 0; k < list.size(); ++k) {
                red[k] = uint8_t(list[k] >> 16);
                green[k] = uint8_t(list[k] >> 8);
                blue[k] = uint8_t(list[k]);
            }
            if (colourCount) *colourCount = static_cast<int>(list.size());
            Note(message, messageSize, "Compressione dei colori non necessaria.");
            return indexes;
        }
    } catch (const std::bad_alloc&) {
        RasterLogFatal("ran out of memory generating histogram");
        std::free(indexes);
        return nullptr;
    }

    // Names the step in progress, so the single handler at the end can log which allocation
    // failed.
    const char* failure = "ran out of memory allocating hash table";
    try {
        // A working copy, since the channels may be coarsened and the caller's pixels are const.
        std::vector<uint8_t> rows(pixels, pixels + 3 * count);
        int maxValue = 255;
        std::vector<HistColour> list;
        // Ends after three halvings at the latest: the maximum goes 255, 127, 63, 31, and 32
        // levels per channel give 32 * 32 * 32 = 32768 colours, exactly the limit. The histogram
        // is built afresh in each round.
        for (;;) {
            failure = "ran out of memory allocating hash table";
            ColourHash hist(kMaxHistColours);
            failure = "ran out of memory computing hash table";
            if (BuildHistogram(rows.data(), count, hist) == HistResult::Ok) {
                failure = "ran out of memory generating histogram";
                list.reserve(hist.Size());
                hist.ForEach([&](uint32_t c, uint32_t n) {
                    list.push_back(HistColour{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), n});
                });
                break;
            }
            // Too many colours: halve the channel resolution and try again.
            const int half = maxValue / 2;
            // Rescales from 0..maxValue to 0..half, rounding down. In the first round 255 becomes
            // 127 and 200 becomes 200 * 127 / 255 = 99.
            for (uint8_t& v : rows) v = static_cast<uint8_t>(v * half / maxValue);
            maxValue = half;
        }

        failure = "unable to malloc in mediancut()";
        const std::vector<HistColour> reps = MedianCut(list, static_cast<long>(count), maxValue, maxColours);

        failure = "ran out of memory allocating hash table";
        // Maps a coarsened colour to its palette index, so the search through all representatives
        // runs once per distinct colour.
        ColourHash cache(reps.size() * 16 + 64);
        uint32_t last = 0xFFFFFFFFu;
        uint8_t lastIndex = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = rows.data() + 3 * i;
            const uint32_t colour = Pack(p[0], p[1], p[2]);
            if (colour != last) {
                const int bucket = Bucket(p[0], p[1], p[2]);
                const uint32_t* found = cache.Find(colour, bucket);
                if (found) {
                    lastIndex = static_cast<uint8_t>(*found);
                } else {
                    // Larger than any possible squared distance, at most 3 * 255 * 255 = 195075,
                    // so the first representative is always accepted. Later ones must be strictly
                    // closer, so ties keep the earlier index.
                    long best = 2000000000L;
                    size_t bestIndex = 0;
                    for (size_t k = 0; k < reps.size(); ++k) {
                        const long dr = long(p[0]) - reps[k].r, dg = long(p[1]) - reps[k].g, db = long(p[2]) - reps[k].b;
                        const long d = dr * dr + dg * dg + db * db;
                        if (d < best) {
                            best = d;
                            bestIndex = k;
                        }
                    }
                    cache.Add(colour, bucket, static_cast<uint32_t>(bestIndex));
                    lastIndex = static_cast<uint8_t>(bestIndex);
                }
                last = colour;
            }
            indexes[i] = lastIndex;
        }
        for (size_t k = 0; k < reps.size(); ++k) {
            // Stretches the coarsened scale back to 0..255. With a maximum of 127, 127 returns to
            // 255 and 99 becomes 198; with 255 nothing changes.
            red[k] = static_cast<uint8_t>(reps[k].r * 255 / maxValue);
            green[k] = static_cast<uint8_t>(reps[k].g * 255 / maxValue);
            blue[k] = static_cast<uint8_t>(reps[k].b * 255 / maxValue);
        }
        if (colourCount) *colourCount = static_cast<int>(reps.size());
        return indexes;
    } catch (const std::bad_alloc&) {
        RasterLogFatal(failure);
        // The index buffer is not owned by any object, so it has to be freed by hand before giving
        // up.
        std::free(indexes);
        return nullptr;
    }
}

}  // namespace qzimage
