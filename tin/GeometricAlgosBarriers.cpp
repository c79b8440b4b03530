// Roadside barriers along the lines of a polyline source: steel guard rails
// and concrete New Jersey barriers. They touch none of the generator's
// collections.
#include <cmath>
#include <vector>

#include "DataInput.h"
#include "FileUtils.h"
#include "GeometricAlgos.h"
#include "GraphicsFileWriter.h"
#include "OrbalDataset.h"
#include "RoadGeometry.h"
#include "TinMesh.h"

namespace {

using P = CPoint3D;
using Object = std::vector<P>;

P add(const P& a, const P& b) { return P(a.x + b.x, a.y + b.y, a.z + b.z); }
P sub(const P& a, const P& b) { return P(a.x - b.x, a.y - b.y, a.z - b.z); }
P mul(const P& a, double f) { return P(a.x * f, a.y * f, a.z * f); }
P up(const P& a, double h) { return P(a.x, a.y, a.z + h); }

// Gives a zero vector when the two points coincide, so an offset along the result stays where it
// was instead of dividing by zero.
P unit(const P& a, const P& b)
{
    const P d = sub(b, a);
    const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return len > 0 ? mul(d, 1 / len) : P(0, 0, 0);
}

bool finite(const Object& o)
{
    for (const P& p : o)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

// Every barrier piece passes through here. One NaN or infinite coordinate drops the whole piece,
// while its neighbours are kept and still written.
void keep(std::vector<Object>& list, Object o)
{
    if (finite(o)) list.push_back(std::move(o));
}

// The lines of the source, each vertex with its height: its own plus the
// offset, or the terrain's at the level plus the offset (0 off the model).
struct Lines {
    CArray<double> x, y, z;
    // Holds a vertex count per part, not a start index. The parts lie one after another in the
    // coordinate arrays, and forEachPart adds the counts up to find each start.
    CUIntArray parts;
};

// Fills the arrays from a line source and returns false for another feature type, a failed start
// or a failed read. Both callers then return 0 before they open their output.
bool readLines(CTinMesh& tinMesh, MeshType level, COrbalDatasetInfo& source, double heightOffset, Lines& out)
{
    COrbalDataset dataset;
    dataset.Open(source, 0);
    if (!dataset.GetSource() || dataset.GetFeatureType() != FEATURE_LINE) {
        dataset.Close();
        return false;
    }
    const int shapeType = static_cast<int>(dataset.GetShapeType());
    // Only these shape types pass a height array to Read. For the others each height comes from
    // the terrain at the requested level.
    const bool sourceHeights = shapeType == 10 || shapeType == 13 || shapeType == 23;
    CDataInput input(&dataset, nullptr);
    if (!input.BeginCreate(nullptr, 1)) {
        dataset.Close();
        return false;
    }
    CBoundingBox box;
    CArray<double> z;
    const int ok = input.Read(out.x, out.y, out.parts, box, nullptr, sourceHeights ? &z : nullptr);
    // Both the dataset and the input are released before the result is tested, so a failed read
    // leaves neither of them open.
    dataset.Close();
    input.EndCreate();
    if (!ok) return false;
    const int n = std::min(out.x.GetSize(), out.y.GetSize());
    out.z.SetSize(n);
    for (int i = 0; i < n; ++i) {
        double h = 0;
        if (sourceHeights) h = i < z.GetSize() ? z[i] : 0.0;
        else if (!tinMesh.TinEvaluate(level, out.x[i], out.y[i], &h)) h = 0;
        out.z[i] = h + heightOffset;
    }
    return true;
}

// Calls f(part start, vertex count) for every part within the arrays.
template <class F>
void forEachPart(const Lines& l, F&& f)
{
    const int n = std::min(l.x.GetSize(), l.y.GetSize());
    int start = 0;
    for (int p = 0; p < l.parts.GetSize() && start < n; ++p) {
        // Cuts the last part down to the vertices that exist: counts 5 and 4 with 7 vertices give
        // f(0, 5) and then f(5, 2).
        const int size = std::min(static_cast<int>(l.parts[p]), n - start);
        f(start, size);
        start += size;
    }
}

// Unit normal to the right of travel, horizontal; false for a segment of
// no plan length.
bool normal(const P& a, const P& b, P& n)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    // The negated test also turns away a NaN length. n is left unassigned in that case, so callers
    // must skip the segment.
    if (!(len > 0) || !std::isfinite(len)) return false;
    // Travelling from (0, 0) to (0, 10) gives dx 0 and dy 10, hence the normal (1, 0). The height
    // difference of the segment plays no part.
    n = P(dy / len, -dx / len, 0);
    return true;
}

CString graPath(const char* outputFolder, const char* outputName)
{
    CString p;
    p.Format("%s/%s%s", outputFolder ? outputFolder : "", outputName ? outputName : "", ".gra");
    return p;
}

}  // namespace

// Builds strips, rails and posts in memory first and writes them afterwards grouped by texture.
// The file is opened only once the source has been read, and the return value is 1 only if closing
// it succeeds.
int CGeometricAlgos::GraphicsCreateGuardRail(CTinMesh& tinMesh, MeshType level, const char* outputFolder,
                                             COrbalDatasetInfo& source, const char* outputName, double,
                                             double heightOffset, const char* stripTexture, const char* railTexture,
                                             const char* postTexture, double baseHeight, double stripWidth,
                                             double railHeight, double railClearance, double postSize, const char*)
{
    bool strip = true;
    // Written as a negated comparison so that NaN also lands here. The width of 1.0 only keeps the
    // corner arithmetic defined, since the strip is then not written.
    if (!(stripWidth >= 1e-10)) {
        stripWidth = 1.0;
        strip = false;
    }
    // The strip also needs an existing texture and a base height of exactly 0. Rails and posts do
    // not depend on this flag.
    if (!RoadImageExists(stripTexture) || baseHeight != 0) strip = false;
    Lines lines;
    if (!readLines(tinMesh, level, source, heightOffset, lines)) return 0;

    // H is the top of the rail above the line. Base 0, clearance 0.5 and rail height 0.3 give H =
    // 0.8 with the rail bottom at 0.5, and the posts reach the same H.
    const double a = stripWidth / 2, H = baseHeight + railHeight + railClearance, s = postSize;
    const double railBottom = baseHeight + railClearance;
    std::vector<Object> strips, rails, posts;
    // The channel post at a vertex: web along the line, flanges to the right.
    // Posts and rails of no size are not built.
    const bool withPosts = s > 0 && H > 0, withRail = railHeight > 0;
    // p and q are the ends of the web on the line, and t and r are the same points moved right by
    // s. Three upright faces result: a flange at q, a flange at p and the web between them.
    auto post = [&](const P& p, const P& q, const P& n) {
        if (!withPosts) return;
        const P r = add(q, mul(n, s)), t = add(p, mul(n, s));
        keep(posts, {r, up(r, H), up(q, H), q});
        keep(posts, {t, up(t, H), up(p, H), p});
        keep(posts, {p, up(p, H), up(q, H), q});
    };
    forEachPart(lines, [&](int start, int count) {
        for (int k = 0; k + 1 < count; ++k) {
            const int i = start + k;
            const P p(lines.x[i], lines.y[i], lines.z[i]), e(lines.x[i + 1], lines.y[i + 1], lines.z[i + 1]);
            P n;
            // A repeated vertex has no direction: nothing stands on it.
            if (!normal(p, e, n)) continue;
            // This direction includes the slope, so a post's 2 * s is measured along the inclined
            // line, whereas its height goes straight up.
            const P v = unit(p, e);
            const P c0 = sub(p, mul(n, a)), c1 = sub(e, mul(n, a)), c2 = add(e, mul(n, a)), c3 = add(p, mul(n, a));
            keep(strips, {c0, up(c0, baseHeight), up(c3, baseHeight), c3, c1, up(c1, baseHeight), up(c2, baseHeight), c2});
            post(p, add(p, mul(v, 2 * s)), n);
            // Each segment puts a post at its start only, so the last one must add the post at the
            // end vertex. It runs back from e so that it does not stick out past the line: three
            // distinct vertices give three posts.
            if (k + 2 == count && withPosts) {
                const P e2 = sub(e, mul(v, 2 * s));
                const P te = add(e, mul(n, s)), re = add(e2, mul(n, s));
                keep(posts, {te, up(te, H), up(e, H), e});
                keep(posts, {re, up(re, H), up(e2, H), e2});
                keep(posts, {e2, up(e2, H), up(e, H), e});
            }
            // The rail is shifted to the left of the line, away from the flanges, so that it does
            // not share a plane with the webs. With s = 0.1 the shift is 0.02.
            const P m0 = sub(p, mul(n, 0.2 * s)), m1 = sub(e, mul(n, 0.2 * s));
            if (withRail) keep(rails, {up(m0, railBottom), up(m0, H), up(m1, H), up(m1, railBottom)});
        }
    });

    CGraphicsFileWriter w;
    if (!w.Open(graPath(outputFolder, outputName).c_str(), TRUE, FALSE, TRUE, FALSE, FALSE)) return 0;
    const char* folder = outputFolder ? outputFolder : "";
    if (strip) {
        w.WriteColor(255, 255, 255, 255);
        RoadWriteTexture(w, folder, stripTexture, 1, 1);
        for (const Object& o : strips) w.WriteCuboidEx(o.data(), -1);
    }
    w.WriteColor(255, 255, 255, 255);
    RoadWriteTexture(w, folder, railTexture, 2, 2);
    for (const Object& o : rails) w.WriteFace4Ex(o.data(), -1);
    w.WriteColor(255, 255, 255, 255);
    RoadWriteTexture(w, folder, postTexture, 1, 1);
    for (const Object& o : posts) w.WriteFace4Ex(o.data(), -1);
    return w.Close() ? 1 : 0;
}

// Each segment becomes a low foot that narrows upwards, with either one wall or two thin walls on
// it. Feet and walls are collected separately because they are written under different texture
// settings.
int CGeometricAlgos::GraphicsCreateNewJersey(CTinMesh& tinMesh, MeshType level, const char* outputFolder,
                                             int twinWalls, COrbalDatasetInfo& source, const char* outputName, double,
                                             double heightOffset, const char* texture, double barrierHeight,
                                             double baseWidth, const char*)
{
    Lines lines;
    if (!readLines(tinMesh, level, source, heightOffset, lines)) return 0;
    const double w = baseWidth, h = barrierHeight, a = w / 2;
    // d is the half width at the top of the foot and q the thickness of a twin wall. For w = 0.9 a
    // single wall has d = 0.3 and is 0.6 wide; twin walls have d = 0.2 and q = 0.1, which leaves a
    // gap of 0.2 between them.
    const double d = twinWalls ? 2 * w / 9 : w / 3, q = w / 9;
    std::vector<Object> feet, walls;
    // A barrier of no width has no direction across: nothing is built.
    const bool usable = w > 0 && std::isfinite(w) && h > 0 && std::isfinite(h);
    forEachPart(lines, [&](int start, int count) {
        // Unusable dimensions skip every part, yet the file is still opened and closed, just
        // without any barrier in it.
        if (!usable) return;
        bool chained = false;
        P c0, c3, u0;
        for (int k = 0; k + 1 < count; ++k) {
            const int i = start + k;
            const P p(lines.x[i], lines.y[i], lines.z[i]), e(lines.x[i + 1], lines.y[i + 1], lines.z[i + 1]);
            P n;
            if (!normal(p, e, n)) continue;
            const P c1 = sub(e, mul(n, a)), c2 = add(e, mul(n, a));
            // Only the first usable segment of a part takes its start corners from its own normal.
            // Later ones reuse the previous end corners, so the pieces meet at a bend without a
            // gap.
            if (!chained) {
                c0 = sub(p, mul(n, a));
                c3 = add(p, mul(n, a));
                chained = true;
            }
            // Taken from the actual start edge rather than from n, because at a bend that edge is
            // square to the previous segment. The wall corners therefore stay on the line between
            // the foot corners.
            u0 = unit(c0, c3);
            const P u1 = unit(c1, c2);
            const P l = up(sub(p, mul(u0, d)), 0.1 * h), r = up(add(p, mul(u0, d)), 0.1 * h);
            const P l2 = up(sub(e, mul(u1, d)), 0.1 * h), r2 = up(add(e, mul(u1, d)), 0.1 * h);
            keep(feet, {c0, l, r, c3, c1, l2, r2, c2});
            // The wall starts at the top of the foot, 0.1 * h, and adds 0.9 * h, so the barrier
            // ends exactly at h.
            const double top = 0.9 * h;
            if (!twinWalls) {
                keep(walls, {l, up(l, top), up(r, top), r, l2, up(l2, top), up(r2, top), r2});
            } else {
                const P li = add(l, mul(u0, q)), li2 = add(l2, mul(u1, q));
                const P ri = sub(r, mul(u0, q)), ri2 = sub(r2, mul(u1, q));
                // The outer face stays at the edge of the foot's top and the inner face moves
                // towards the middle by q. The second wall mirrors this from the right.
                keep(walls, {l, up(l, top), up(li, top), li, l2, up(l2, top), up(li2, top), li2});
                keep(walls, {r, up(r, top), up(ri, top), ri, r2, up(r2, top), up(ri2, top), ri2});
            }
            // Must come after both cuboids are built, as they still need the old start corners. A
            // repeated vertex never gets here, so the chain carries on across it.
            c0 = c1;
            c3 = c2;
        }
    });

    CGraphicsFileWriter writer;
    if (!writer.Open(graPath(outputFolder, outputName).c_str(), TRUE, FALSE, TRUE, FALSE, FALSE)) return 0;
    const char* folder = outputFolder ? outputFolder : "";
    writer.WriteColor(255, 255, 255, 255);
    RoadWriteTexture(writer, folder, texture, 2, 2);
    for (const Object& o : feet) writer.WriteCuboidEx(o.data(), -1);
    writer.WriteColor(255, 255, 255, 255);
    // The texture is set again because the walls use other scale arguments than the feet, although
    // the image is the same.
    RoadWriteTexture(writer, folder, texture, 4, 4);
    for (const Object& o : walls) writer.WriteCuboidEx(o.data(), -1);
    return writer.Close() ? 1 : 0;
}
