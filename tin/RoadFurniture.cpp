// The segment walk of the road generator: surfaces, barriers, panels and
// posts, median barrier, embankment, viaduct and tunnel structures; and the
// writing of the object lists with their textures.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "FileUtils.h"
#include "GraphicsFileWriter.h"
#include "HostIni.h"
#include "PathResolve.h"
#include "PrivateProfile.h"
#include "RoadGeometry.h"

namespace {

using P = CPoint3D;

// These helpers work on all three coordinates and return new points, so the frame of a segment can
// be reused by each builder without being changed.
P add(const P& a, const P& b) { return P(a.x + b.x, a.y + b.y, a.z + b.z); }
P sub(const P& a, const P& b) { return P(a.x - b.x, a.y - b.y, a.z - b.z); }
P mul(const P& a, double f) { return P(a.x * f, a.y * f, a.z * f); }
P mid(const P& a, const P& b) { return P((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2); }
// The point raised (or lowered) by h.
P up(const P& a, double h) { return P(a.x, a.y, a.z + h); }
// Distance in plan only: heights are ignored, so two points one above the other count as 0 apart.
double planar(const P& a, const P& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// 3D unit vector from a to b; a length of 0 counts as 1.
P unit(const P& a, const P& b)
{
    const P d = sub(b, a);
    double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // With equal points d is the zero vector, so the result is (0, 0, 0) instead of NaN and
    // offsets built on it vanish. This happens across the road when neither edge is usable and
    // both sides fall back to the axis.
    if (len == 0) len = 1;
    return mul(d, 1 / len);
}

// NaN fails the comparison too, so a dimension that is not a number switches its furniture off.
bool positive(double v) { return v > 0; }

const char* kFixedTextureFolder = "C:\\Progetti\\SorvexProjects\\Resources\\Strada";

// What a section gets, from its code.
struct SectionPlan {
    // ROAD_LIST_COUNT stands for no surface; Section tests for it before using the value as a list
    // index.
    RoadList surface = ROAD_LIST_COUNT;
    const char* surfaceImage = nullptr;
    bool barriers = false, median = false, embankment = false;
};

// Turns family and kind into what the section should get. This is only half of the decision:
// Section also asks Enabled whether the images and dimensions allow it.
SectionPlan planOf(const RoadCode& c)
{
    SectionPlan p;
    switch (c.family) {
    case ROAD_CARRIAGEWAY:
        p.surface = ROAD_LIST_FOUR_LANE, p.surfaceImage = "QuattroCorsie.bmp";
        // Inside a tunnel both go, since Vault or Galleries builds the sides there instead.
        p.barriers = p.median = !c.IsTunnel();
        p.embankment = c.kind == ROAD_EMBANKMENT;
        break;
    case ROAD_LEFT:
    case ROAD_RIGHT:
        p.surface = ROAD_LIST_TWO_LANE, p.surfaceImage = "DueCorsie.bmp";
        p.barriers = !c.IsTunnel();
        p.embankment = c.kind == ROAD_EMBANKMENT;
        break;
    case ROAD_TOLL:
        p.surface = ROAD_LIST_TOLL, p.surfaceImage = "Casello.bmp";
        // Toll, widening and lane codes have no kind suffix, so RoadClassify leaves their kind at
        // its default and the embankment has to be switched on by family here.
        p.barriers = p.embankment = true;
        break;
    case ROAD_WIDENING_START:
    case ROAD_WIDENING_END:
        p.surface = ROAD_LIST_SIX_LANE, p.surfaceImage = "SeiCorsie.bmp";
        p.barriers = p.median = p.embankment = true;
        break;
    case ROAD_EXIT:
    case ROAD_ENTRY:
        p.surface = ROAD_LIST_ONE_LANE, p.surfaceImage = "UnaCorsia.bmp";
        p.barriers = p.embankment = true;
        break;
    case ROAD_NONE: break;
    }
    return p;
}

// Which furniture the call's images and dimensions allow.
struct Enabled {
    // Worked out once, when the Walker is built, so the image files are looked up once per walk
    // and not for each segment. One missing image or one dimension that is not above 0 disables
    // its whole group.
    bool barriers, panels, median, viaduct, artificialTunnel, naturalTunnel;
    explicit Enabled(const RoadParameters& p)
    {
        barriers = RoadImageExists(p.barrierTexture) && positive(p.barrierHeight) && positive(p.barrierWidth);
        // Panels and posts stand or fall together, because RoadWriteObjects writes neither list
        // without the other.
        panels = RoadImageExists(p.panelTexture) && positive(p.panelHeight) && RoadImageExists(p.postTexture) &&
                 positive(p.postRadius);
        median = RoadImageExists(p.medianTexture) && positive(p.medianHeight) && positive(p.medianHalfBase);
        // All four images are required because beams, deck, caps and piers are written as one
        // group.
        viaduct = RoadImageExists(p.beamTexture) && RoadImageExists(p.deckTexture) &&
                  RoadImageExists(p.pierCapTexture) && RoadImageExists(p.pierTexture) && positive(p.beamDepth) &&
                  positive(p.beamWidth) && positive(p.pierHalfWidth);
        artificialTunnel = RoadImageExists(RoadSectionTexture(p, "GalleriaArtificiale.bmp"));
        naturalTunnel = RoadImageExists(RoadSectionTexture(p, "GalleriaNaturale.bmp"));
    }
};

// Segment k of a section: the edge points (the axis standing in for a
// missing edge), their middles and the unit vectors across and along.
struct Frame {
    // q0 and q1 are the start and end of the left edge, q3 and q2 those of the right, so q0 to q3
    // runs round the outline. r0 and r1 are the middles at start and end, rc the middle of the
    // segment.
    P q0, q1, q2, q3, r0, r1, rc;
    // Terrain height under rc; the pier feet stand on it.
    double terrainRc = 0;
    // u03 and u12 point from left to right at the start and at the end; u01 and u32 point along
    // the left and the right edge in the direction of travel.
    P u03, u12, u01, u32;
    // Inner and outer sides of the barrier bands.
    P a, b, c, d, e, f, g, h;
};

P at(const CArray<double>& X, const CArray<double>& Y, const CArray<double>& Z, int i)
{
    // Heights may be fewer than the plan points; a missing one counts as 0.
    return P(X[i], Y[i], i < Z.GetSize() ? Z[i] : 0.0);
}

// Turns sections into objects segment by segment. It keeps references to the parameters, the
// terrain and the output, so these must outlive it. The pier counter is the one value carried from
// segment to segment and from section to section.
class Walker {
public:
    Walker(const RoadParameters& p, const RoadTerrain& terrain, RoadObjects& out)
        : m_p(p), m_terrain(terrain), m_out(out), m_on(p)
    {
    }

    double Height(double x, double y) const
    {
        double z;
        // The order of the tests matters: an unset terrain is not called, and z is read only when
        // the call reports a height. Otherwise the ground is taken as 0.
        return m_terrain && m_terrain(x, y, z) ? z : 0.0;
    }

    void Section(const RoadSection& s)
    {
        const RoadCode code = RoadClassify(s.code);
        const SectionPlan plan = planOf(code);
        // With fewer than two axis points the loop below does not run and the section yields
        // nothing.
        const int n = std::min(s.axisX.GetSize(), s.axisY.GetSize());
        // An edge is used only when it has exactly as many points as the axis, because index k
        // addresses both. Otherwise the axis takes its place and that side has no width.
        const bool left = s.HasLeft() && s.leftX.GetSize() == n && s.leftY.GetSize() == n;
        const bool right = s.HasRight() && s.rightX.GetSize() == n && s.rightY.GetSize() == n;
        const bool surface = plan.surface != ROAD_LIST_COUNT && positive(m_p.roadWidth);
        for (int k = 0; k + 1 < n; ++k) {
            const P a0 = at(s.axisX, s.axisY, s.axisZ, k), a1 = at(s.axisX, s.axisY, s.axisZ, k + 1);
            // A repeated vertex gives no direction to build on.
            if (!(planar(a0, a1) > 0) || code.family == ROAD_NONE) {
                // A repeated vertex inside a viaduct neither counts towards the next pier nor
                // restarts the count; elsewhere the count starts again.
                if (code.kind != ROAD_VIADUCT || code.family == ROAD_NONE) m_pierCounter = 0;
                continue;
            }
            Frame f;
            f.q0 = left ? at(s.leftX, s.leftY, s.leftZ, k) : a0;
            f.q1 = left ? at(s.leftX, s.leftY, s.leftZ, k + 1) : a1;
            f.q2 = right ? at(s.rightX, s.rightY, s.rightZ, k + 1) : a1;
            f.q3 = right ? at(s.rightX, s.rightY, s.rightZ, k) : a0;
            f.r0 = mid(f.q0, f.q3);
            f.r1 = mid(f.q1, f.q2);
            f.rc = mid(f.r0, f.r1);
            f.terrainRc = Height(f.rc.x, f.rc.y);
            f.u03 = unit(f.q0, f.q3);
            f.u12 = unit(f.q1, f.q2);
            f.u01 = unit(f.q0, f.q1);
            f.u32 = unit(f.q3, f.q2);
            const double hb = m_p.barrierWidth / 2;
            // Bands are centred on the edges. With the left edge at 0, the right at 10 and a
            // barrierWidth of 0.5, a is -0.25, d 0.25, e 9.75 and h 10.25, so d and e face the
            // road. The end uses u12, as the road may turn or change width within the segment.
            f.a = sub(f.q0, mul(f.u03, hb)), f.d = add(f.q0, mul(f.u03, hb));
            f.b = sub(f.q1, mul(f.u12, hb)), f.c = add(f.q1, mul(f.u12, hb));
            f.e = sub(f.q3, mul(f.u03, hb)), f.h = add(f.q3, mul(f.u03, hb));
            f.f = sub(f.q2, mul(f.u12, hb)), f.g = add(f.q2, mul(f.u12, hb));
            // With n = 5 the last segment is k = 3. A section with a single segment is both first
            // and last.
            const bool first = k == 0, last = k + 2 == n;

            // The point order is relied on later: writeTextured takes 0-3 and 1-2 as the two lines
            // across the road.
            if (surface) m_out.Add(plan.surface, {f.q0, f.q1, f.q2, f.q3});
            // The outermost segment of a widening, where it meets the narrower road, keeps its
            // surface, median and embankment but gets no barriers or panels.
            const bool bare = (first && code.family == ROAD_WIDENING_START) || (last && code.family == ROAD_WIDENING_END);
            if (plan.barriers && !bare) {
                if (m_on.barriers) Barriers(f);
                if (m_on.panels) Panels(f);
            }
            if (plan.median && m_on.median) Median(f);
            if (plan.embankment && positive(m_p.roadWidth)) Embankment(f);

            // Viaduct counts its own segments, so anything else has to reset the counter here;
            // otherwise a later viaduct would start with a count left over.
            if (code.kind == ROAD_VIADUCT && m_on.viaduct) Viaduct(f, n);
            else m_pierCounter = 0;
            // The third argument asks for a dark portal face, wanted only in the outermost
            // segments.
            if (code.kind == ROAD_TUNNEL && m_on.artificialTunnel) Vault(f, code, first || last);
            if (code.kind == ROAD_NATURAL_TUNNEL && m_on.naturalTunnel) Galleries(f, code, first || last);
        }
    }

private:
    void Barriers(const Frame& f)
    {
        const double bh = m_p.barrierHeight;
        // Corners 0 to 3 are the cross-section at the start and 4 to 7 the same corners at the
        // end; the eight-point boxes along the road keep this pairing. The foot lies 0.5 below the
        // edge.
        auto box = [&](const P& a, const P& d, const P& b, const P& c) {
            m_out.Add(ROAD_LIST_BARRIER, {up(a, -0.5), up(a, bh), up(d, bh), up(d, -0.5), up(b, -0.5), up(b, bh),
                                          up(c, bh), up(c, -0.5)});
        };
        box(f.a, f.d, f.b, f.c);
        box(f.e, f.h, f.f, f.g);
    }

    void Panels(const Frame& f)
    {
        // Panels float above the barrier by panelGap. With a barrier of 1.0, a gap of 0.2 and a
        // height of 2.0 they run from 1.2 to 3.2.
        const double b = m_p.barrierHeight + m_p.panelGap, t = b + m_p.panelHeight;
        auto side = [&](const P& s0, const P& s1) {
            m_out.Add(ROAD_LIST_PANEL, {up(s0, b), up(s0, t), up(s1, t), up(s1, b)});
            const P m = mid(s0, s1);
            // One post per side stands at the middle of the segment and reaches the panel's top.
            // Only its two axis points are stored; the radius is added when the list is written.
            m_out.Add(ROAD_LIST_POST, {m, up(m, t)});
        };
        side(f.q0, f.q1);
        side(f.q3, f.q2);
    }

    void Median(const Frame& f)
    {
        const double a = m_p.medianHalfBase, H = m_p.medianHeight;
        const bool solid = m_p.medianProfile == 0;
        // The lower part is a trapezoid narrowing from a to q on either side of the middle and
        // ending at height top. For a = 0.9 and H = 1, the solid profile gives q = 0.3375 and top
        // = 0.2, the other one q = 0.2 and top = 0.1.
        const double q = solid ? 0.375 * a : 2 * a / 9, top = solid ? 0.2 * H : 0.1 * H;
        const RoadObject lower = {sub(f.r0, mul(f.u03, a)), up(sub(f.r0, mul(f.u03, q)), top),
                                  up(add(f.r0, mul(f.u03, q)), top), add(f.r0, mul(f.u03, a)),
                                  sub(f.r1, mul(f.u12, a)), up(sub(f.r1, mul(f.u12, q)), top),
                                  up(add(f.r1, mul(f.u12, q)), top), add(f.r1, mul(f.u12, a))};
        m_out.Add(ROAD_LIST_MEDIAN_LOWER, lower);
        // The top corners of the trapezoid at start and end, on which the upper part stands. Add
        // takes its object by value, so lower is still intact here.
        const P &p1 = lower[1], &p2 = lower[2], &p5 = lower[5], &p6 = lower[6];
        if (solid) {
            // Together with the lower 0.2 H this reaches the full height H.
            const double h = 0.8 * H;
            m_out.Add(ROAD_LIST_MEDIAN_UPPER, {p1, up(p1, h), up(p2, h), p2, p5, up(p5, h), up(p6, h), p6});
            return;
        }
        // The open profile has two thin walls on the outer rims of the trapezoid instead of one
        // block. For a = 0.9 each is 0.1 thick, leaving 0.2 between them, and 0.1 H + 0.9 H again
        // makes H.
        const double h = 0.9 * H, w = a / 9;
        const P w03 = mul(f.u03, w), w12 = mul(f.u12, w);
        m_out.Add(ROAD_LIST_MEDIAN_UPPER, {p1, up(p1, h), up(add(p1, w03), h), add(p1, w03), p5, up(p5, h),
                                           up(add(p5, w12), h), add(p5, w12)});
        m_out.Add(ROAD_LIST_MEDIAN_UPPER, {p2, up(p2, h), up(sub(p2, w03), h), sub(p2, w03), p6, up(p6, h),
                                           up(sub(p6, w12), h), sub(p6, w12)});
    }

    void Embankment(const Frame& f)
    {
        // The shoulders lie 1 outside the road edges and 1 below them, so the embankment's top
        // stays clear of the surface.
        const P t0 = up(sub(f.q0, f.u03), -1.0), t1 = up(sub(f.q1, f.u12), -1.0);
        const P t2 = up(add(f.q2, f.u12), -1.0), t3 = up(add(f.q3, f.u03), -1.0);
        // Horizontal run per unit of drop: a slopeAngle of 45 gives 1, one of 30 about 1.73, and
        // flatter angles grow quickly.
        const double steep = std::tan((90.0 - m_p.slopeAngle) * M_PI / 180.0);
        auto foot = [&](const P& q, const P& t, const P& across, double sign) {
            // The foot is measured from the road edge, not from the shoulder. At 45 degrees with
            // the shoulder 6 above the terrain, o = (6 + 2) / 2 = 4. The terrain is sampled under
            // the shoulder, as the foot's place is not known yet.
            const double o = (steep * (t.z - Height(t.x, t.y)) + 2) / 2;
            P fp(q.x + sign * o * across.x, q.y + sign * o * across.y, 0);
            // The terrain is asked again at the foot itself, and the foot is sunk 1 below it so
            // that no gap shows on uneven ground.
            fp.z = Height(fp.x, fp.y) - 1.0;
            return fp;
        };
        const P f0 = foot(f.q0, t0, f.u03, -1), f1 = foot(f.q1, t1, f.u12, -1);
        const P f2 = foot(f.q2, t2, f.u12, 1), f3 = foot(f.q3, t3, f.u03, 1);
        // The top first, then the left and the right slope; the ends towards the neighbouring
        // segments stay open.
        m_out.Add(ROAD_LIST_EMBANKMENT, {t0, t1, t2, t3});
        m_out.Add(ROAD_LIST_EMBANKMENT, {f0, f1, t1, t0});
        m_out.Add(ROAD_LIST_EMBANKMENT, {f3, t3, t2, f2});
    }

    void Viaduct(const Frame& f, int axisCount)
    {
        // An axis of 3 to 19 points takes half its point count, so 8 points give 4 and 3 give 1;
        // other counts give 10.
        const int spacing = axisCount > 2 && axisCount < 20 ? axisCount / 2 : 10;
        ++m_pierCounter;
        // The beams hang 0.5 below the road and are beamDepth deep, so e is the depth of their
        // underside, where the pier caps begin.
        const double bw = m_p.beamWidth, e = m_p.beamDepth + 0.5;
        // Beams lie inside the barriers, from their road sides d and e inwards by beamWidth; the
        // deck closes the space between them.
        const P d2 = add(f.d, mul(f.u03, bw)), c2 = add(f.c, mul(f.u12, bw));
        const P e2 = sub(f.e, mul(f.u03, bw)), f2 = sub(f.f, mul(f.u12, bw));
        m_out.Add(ROAD_LIST_BEAM, {up(f.d, -e), up(f.d, -0.5), up(d2, -0.5), up(d2, -e), up(f.c, -e), up(f.c, -0.5),
                                   up(c2, -0.5), up(c2, -e)});
        m_out.Add(ROAD_LIST_BEAM, {up(e2, -e), up(e2, -0.5), up(f.e, -0.5), up(f.e, -e), up(f2, -e), up(f2, -0.5),
                                   up(f.f, -0.5), up(f.f, -e)});
        m_out.Add(ROAD_LIST_DECK, {up(d2, -0.5), up(c2, -0.5), up(f2, -0.5), up(e2, -0.5)});
        // Beams and deck are complete by now; what follows is built only in the segment where the
        // count reaches the spacing.
        if (m_pierCounter != spacing) return;
        m_pierCounter = 0;
        // A quarter of the height from 0.5 below the road centre down to the terrain. With the
        // road at 20.5, the ground at 0 and a beamDepth of 1.5, hq is 5, e 2, l1 3.25 and l2 7.
        const double hq = (f.rc.z - 0.5 - f.terrainRc) / 4;
        const double s = 2 * m_p.barrierWidth + bw, l1 = e + 0.25 * hq, l2 = e + hq;
        const P m0 = mid(f.q0, f.q1), m1 = mid(f.q3, f.q2);
        // Each cap block is centred on the middle of its edge, reaches s both ways along it and s
        // inwards across the road; the two blocks mirror each other.
        const P pa = sub(m0, mul(f.u01, s)), pb = add(m0, mul(f.u01, s)), pc = add(pb, mul(f.u12, s)),
                pd = add(pa, mul(f.u03, s));
        const P pe = sub(m1, mul(f.u32, s)), pf = add(m1, mul(f.u32, s)), pg = sub(pf, mul(f.u12, s)),
                ph = sub(pe, mul(f.u03, s));
        m_out.Add(ROAD_LIST_PIER_CAP, {up(pa, -e), up(pb, -e), up(pc, -e), up(pd, -e), up(pa, -l1), up(pb, -l1),
                                       up(pc, -l1), up(pd, -l1)});
        m_out.Add(ROAD_LIST_PIER_CAP, {up(ph, -e), up(pg, -e), up(pf, -e), up(pe, -e), up(ph, -l1), up(pg, -l1),
                                       up(pf, -l1), up(pe, -l1)});
        // cm and cp are the middles between the rear and the front ends of the two cap blocks, so
        // the single pier stands on the centre line and is as long as the caps.
        const P cm = mid(pe, pa), cp = mid(pf, pb);
        const double w = m_p.pierHalfWidth;
        const P k0 = sub(cm, mul(f.u03, w)), k1 = sub(cp, mul(f.u12, w)), k2 = add(cp, mul(f.u12, w)),
                k3 = add(cm, mul(f.u03, w));
        // All four corners get the terrain height under the segment's centre, so the pier has a
        // level foot even on a slope.
        auto ground = [&](const P& k) { return P(k.x, k.y, f.terrainRc); };
        m_out.Add(ROAD_LIST_PIER, {up(k0, -l2), up(k1, -l2), up(k2, -l2), up(k3, -l2), ground(k0), ground(k1),
                                   ground(k2), ground(k3)});
        // A tapering body joins both blocks at l1 to the pier's head at l2; without it the pier
        // would hang below the caps unconnected.
        m_out.Add(ROAD_LIST_PIER_CAP, {up(pa, -l1), up(pb, -l1), up(pf, -l1), up(pe, -l1), up(k0, -l2), up(k1, -l2),
                                       up(k2, -l2), up(k3, -l2)});
    }

    void Vault(const Frame& f, const RoadCode& code, bool portal)
    {
        // The angles of the drawings these vaults match were turned with
        // these rounded factors; kept so the arches come out the same.
        const double toRadians = 3.1415 / 180.0;
        auto tube = [&](const P& c0, const P& c1, double r) {
            // The axis direction turned by about a quarter circle, so that theta opens across the
            // road: 0 is the crown, 90 the left foot and -90 the right foot, seen in the direction
            // of travel.
            const double phi = std::atan2(c0.y - c1.y, c0.x - c1.x) - 1.57075;
            auto point = [&](const P& c, double theta, double rho) {
                const double t = theta * toRadians;
                return P(c.x + std::sin(t) * std::cos(phi) * rho, c.y + std::sin(t) * std::sin(phi) * rho,
                         c.z + std::cos(t) * rho);
            };
            // The shell is 0.5 thick, and the calls below add 0.5 to the radius, so the inner
            // radius is half the width covered.
            const double inner = r - 0.5;
            // Eight staves of 22.5 degrees cover the half circle from -90 to 90; neighbours share
            // the angle t1 = t0 of the next.
            for (int i = 0; i < 8; ++i) {
                const double t0 = -90.0 + 22.5 * i, t1 = t0 + 22.5;
                m_out.Add(ROAD_LIST_ARTIFICIAL_TUNNEL,
                          {point(c0, t0, r), point(c1, t0, r), point(c1, t0, inner), point(c0, t0, inner),
                           point(c0, t1, r), point(c1, t1, r), point(c1, t1, inner), point(c0, t1, inner)});
            }
            if (!portal) return;
            // The portal faces lie at the middle of the segment, not at its end. They run from the
            // outer radius on one side to the inner radius on the other, in three bands from the
            // feet up to 22.5 degrees off the crown.
            auto mo = [&](double t) { return mid(point(c0, t, r), point(c1, t, r)); };
            auto mi = [&](double t) { return mid(point(c0, t, inner), point(c1, t, inner)); };
            m_out.Add(ROAD_LIST_ARTIFICIAL_TUNNEL, {mo(-90), mo(-67.5), mi(90), mi(67.5)});
            m_out.Add(ROAD_LIST_ARTIFICIAL_TUNNEL, {mo(-67.5), mo(-45), mi(67.5), mi(45)});
            m_out.Add(ROAD_LIST_ARTIFICIAL_TUNNEL, {mo(-45), mo(-22.5), mi(45), mi(22.5)});
        };
        if (code.family == ROAD_CARRIAGEWAY) {
            // A carriageway gets one tube per half, centred between the middle and the edge. On a
            // road 20 wide each half is 10, so r is 5.5 and the clear radius 5.
            tube(mid(f.q3, f.r0), mid(f.q2, f.r1), planar(f.r0, f.q3) / 2 + 0.5);
            tube(mid(f.q0, f.r0), mid(f.q1, f.r1), planar(f.r0, f.q0) / 2 + 0.5);
        } else {
            tube(f.r0, f.r1, planar(f.q0, f.q3) / 2 + 0.5);
        }
    }

    void Galleries(const Frame& f, const RoadCode& code, bool portal)
    {
        auto wall = [&](const P& s0, const P& s1) {
            // Walls are 1 thick, centred on the edge, and 7 high.
            const P w0 = sub(s0, mul(f.u03, 0.5)), w1 = sub(s1, mul(f.u12, 0.5));
            const P w2 = add(s1, mul(f.u12, 0.5)), w3 = add(s0, mul(f.u03, 0.5));
            return RoadObject{w0, w1, w2, w3, up(w0, 7.0), up(w1, 7.0), up(w2, 7.0), up(w3, 7.0)};
        };
        const RoadObject l = wall(f.q0, f.q1), r = wall(f.q3, f.q2);
        m_out.Add(ROAD_LIST_NATURAL_TUNNEL, l);
        m_out.Add(ROAD_LIST_NATURAL_TUNNEL, r);
        if (code.family == ROAD_CARRIAGEWAY) {
            RoadObject middle(8);
            // Averaging matching corners gives a wall of the same thickness midway between the
            // two: sides at -0.5 to 0.5 and 19.5 to 20.5 yield 9.5 to 10.5.
            for (size_t i = 0; i < 8; ++i) middle[i] = mid(l[i], r[i]);
            m_out.Add(ROAD_LIST_NATURAL_TUNNEL, middle);
        }
        // The roof slab, from 7 to 8, spans the outer faces of the side walls and so rests on
        // them.
        const P a = sub(f.q0, mul(f.u03, 0.5)), b = sub(f.q1, mul(f.u12, 0.5));
        const P c = add(f.q3, mul(f.u03, 0.5)), d = add(f.q2, mul(f.u12, 0.5));
        m_out.Add(ROAD_LIST_NATURAL_TUNNEL,
                  {up(a, 7), up(b, 7), up(b, 8), up(a, 8), up(c, 7), up(d, 7), up(d, 8), up(c, 8)});
        if (portal) {
            const P m0 = mid(f.q0, f.q1), m1 = mid(f.q3, f.q2);
            // Four points instead of eight mark this as a portal face; RoadWriteObjects tells the
            // two apart by that count.
            m_out.Add(ROAD_LIST_NATURAL_TUNNEL, {m0, up(m0, 7), up(m1, 7), m1});
        }
    }

    const RoadParameters& m_p;
    const RoadTerrain& m_terrain;
    RoadObjects& m_out;
    Enabled m_on;
    // Viaduct segments since the last pier or since the run was broken. It survives the end of a
    // section, so adjoining viaduct sections count on.
    int m_pierCounter = 0;
};

}  // namespace

// The setting is read anew on each call; the fixed folder serves only as the default handed to the
// reader.
CString RoadTextureFolder()
{
    return vortana::ProfileReadString(HostIniPath("Vortana3D.ini"), "Vortana3D", "RoadTextureFolder",
                                      kFixedTextureFolder);
}

CString RoadSectionTexture(const RoadParameters& p, const char* name)
{
    CString folder = p.textureFolder;
    if (folder.IsEmpty()) return CString(name);
    // The fixed folder is in the Windows form; a folder given natively
    // keeps its own separator.
    const char sep = folder.str().find('\\') != std::string::npos ? '\\' : '/';
    std::string path = folder.str();
    // The folder is not empty here, so back() is valid; one that already ends in a separator gets
    // no second.
    if (path.back() != '/' && path.back() != '\\') path += sep;
    path += name;
    return CString(path.c_str());
}

// Null and empty paths are settled before the file system is asked.
bool RoadImageExists(const char* path) { return path && *path && FileExists(path); }

BOOL RoadInstallTexture(const char* outputFolder, const char* path, CString& copyPath)
{
    // Cleared first, so a FALSE return leaves no stale path with the caller.
    copyPath = "";
    if (!path || !*path || !outputFolder) return FALSE;
    std::string base(path);
    const size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    // A path ending in a separator leaves nothing to name the copy by, and the dot names would
    // denote folders.
    if (base.empty() || base == "." || base == "..") return FALSE;
    CString name;
    name.Format("%s.%s", GetFileNameFromPath(base.c_str()).c_str(), GetExtensionFromPath(base.c_str()).c_str());
    if (name.str() == "." || name.str() == "..") return FALSE;
    CString folder;
    folder.Format("%s/%s", outputFolder, "Texture");
    if (!FolderExists(folder.c_str())) CreateFolderTree(folder.c_str());
    const std::string target = vortana::ToForwardSlashes(std::string(folder.c_str()) + "/" + name.c_str());
    std::error_code ec;
    // A file of that name already in the folder is kept, so of two sources with the same base name
    // the first one installed serves both. The error code form does not throw; the outcome does
    // not change the result, which only says that a target name was formed.
    std::filesystem::copy_file(vortana::ResolvePath(path), vortana::ResolvePath(target),
                               std::filesystem::copy_options::skip_existing, ec);
    copyPath = target.c_str();
    return TRUE;
}

void RoadWriteTexture(CGraphicsFileWriter& writer, const char* outputFolder, const char* path, float repetitionsX,
                      float repetitionsY)
{
    CString copy;
    if (!RoadInstallTexture(outputFolder, path, copy)) {
        // With no usable image the texture is explicitly turned off, so the objects that follow
        // are not drawn under that of the previous group.
        writer.WriteTexture(nullptr, 1.0f, 1.0f, -1, -1, -1, 0);
        return;
    }
    writer.WriteTexture(copy.c_str(), repetitionsX, repetitionsY, -1, -1, -1, 0);
}

void RoadWalkSections(const std::vector<RoadSection>& sections, const RoadParameters& p, const RoadTerrain& terrain,
                      RoadObjects& objects)
{
    // One Walker for all sections, in the order given: that order decides how the pier count runs
    // on from one to the next.
    Walker walker(p, terrain, objects);
    for (const RoadSection& s : sections) walker.Section(s);
}

namespace {

void writeObject(CGraphicsFileWriter& w, const RoadObject& o)
{
    // The number of points is the only type mark an object carries: 8 is a box, 4 a face, 2 an
    // axis. Objects of another size are passed over.
    if (o.size() == 8) w.WriteCuboidEx(o.data(), -1);
    else if (o.size() == 4) w.WriteFace4Ex(o.data(), -1);
    else if (o.size() == 2) w.WriteCylinder(o[0], o[1], 0, 0, 0.0, 360.0, 8, 0.0, -1);
}

// The faces of a widening or narrowing show the middle of the texture at
// their narrower end.
void writeTextured(CGraphicsFileWriter& w, const RoadObject& o)
{
    const double d03 = planar(o[0], o[3]), d12 = planar(o[1], o[2]);
    // s runs across the road and t along it, so by default the whole image covers the face.
    float s[4] = {0, 0, 1, 1};
    const float t[4] = {0, 1, 1, 0};
    // Differences up to 10 percent are left alone. For d03 = 10 and d12 = 20, a is 10 / 40 = 0.25,
    // so the narrow end shows 0.25 to 0.75: half the image on half the width, which keeps the lane
    // marks from being squeezed.
    if (d12 > 1.1 * d03) {
        const float a = static_cast<float>((d12 - d03) / (2 * d12));
        s[0] = a, s[1] = 0, s[2] = 1, s[3] = 1 - a;
    } else if (d03 > 1.1 * d12) {
        const float b = static_cast<float>((d03 - d12) / (2 * d03));
        s[0] = 0, s[1] = b, s[2] = 1 - b, s[3] = 1;
    }
    w.WriteTexturedFace4(o.data(), s, t, -1);
}

}  // namespace

int RoadWriteObjects(const char* outputPath, const char* outputFolder, const RoadParameters& p,
                     const RoadObjects& objects)
{
    CGraphicsFileWriter w;
    if (!w.Open(outputPath, TRUE, FALSE, TRUE, FALSE, FALSE)) return 0;
    const auto& L = objects.lists;
    // Colour and texture are written before the objects they apply to. White leaves the image's
    // own colours as they are.
    auto group = [&](RoadList list, const char* image, float rep) {
        w.WriteColor(255, 255, 255, 255);
        RoadWriteTexture(w, outputFolder, image, rep, rep);
        for (const RoadObject& o : L[list]) {
            // A post is stored as two bare points, so its radius has to come from the parameters
            // here; writeObject would give it 0.
            if (list == ROAD_LIST_POST) w.WriteCylinder(o[0], o[1], p.postRadius, p.postRadius, 0.0, 360.0, 8, 0.0, -1);
            else if (list == ROAD_LIST_TOLL || list == ROAD_LIST_SIX_LANE) writeTextured(w, o);
            else writeObject(w, o);
        }
    };
    auto has = [&](RoadList list) { return !L[list].empty(); };
    const CString four = RoadSectionTexture(p, "QuattroCorsie.bmp"), two = RoadSectionTexture(p, "DueCorsie.bmp");
    const CString toll = RoadSectionTexture(p, "Casello.bmp"), six = RoadSectionTexture(p, "SeiCorsie.bmp");
    const CString one = RoadSectionTexture(p, "UnaCorsia.bmp"), bank = RoadSectionTexture(p, "Terrapieno.bmp");
    if (has(ROAD_LIST_FOUR_LANE)) group(ROAD_LIST_FOUR_LANE, four, 1);
    if (has(ROAD_LIST_TWO_LANE)) group(ROAD_LIST_TWO_LANE, two, 1);
    if (has(ROAD_LIST_TOLL)) group(ROAD_LIST_TOLL, toll, 1);
    if (has(ROAD_LIST_SIX_LANE)) group(ROAD_LIST_SIX_LANE, six, 1);
    if (has(ROAD_LIST_ONE_LANE)) group(ROAD_LIST_ONE_LANE, one, 1);
    if (has(ROAD_LIST_BARRIER)) group(ROAD_LIST_BARRIER, p.barrierTexture, 1);
    // Lists that belong together are written together or not at all, here and for the median and
    // the viaduct.
    if (has(ROAD_LIST_PANEL) && has(ROAD_LIST_POST)) {
        group(ROAD_LIST_PANEL, p.panelTexture, 2);
        group(ROAD_LIST_POST, p.postTexture, 1);
    }
    if (has(ROAD_LIST_MEDIAN_LOWER) && has(ROAD_LIST_MEDIAN_UPPER)) {
        group(ROAD_LIST_MEDIAN_LOWER, p.medianTexture, 1);
        group(ROAD_LIST_MEDIAN_UPPER, p.medianTexture, 1);
    }
    if (has(ROAD_LIST_EMBANKMENT)) group(ROAD_LIST_EMBANKMENT, bank, 2);
    if (has(ROAD_LIST_BEAM) && has(ROAD_LIST_DECK) && has(ROAD_LIST_PIER_CAP) && has(ROAD_LIST_PIER)) {
        group(ROAD_LIST_BEAM, p.beamTexture, 1);
        group(ROAD_LIST_DECK, p.deckTexture, 1);
        group(ROAD_LIST_PIER_CAP, p.pierCapTexture, 1);
        group(ROAD_LIST_PIER, p.pierTexture, 1);
    }
    // Tunnel boxes under the tunnel image, then the portal faces dark and
    // untextured.
    auto tunnel = [&](RoadList list, const char* image) {
        if (!has(list)) return;
        w.WriteColor(255, 255, 255, 255);
        RoadWriteTexture(w, outputFolder, image, 1, 1);
        // Boxes and portal faces share one list, so it is passed twice: changing colour and
        // texture once between the passes avoids switching for each face.
        bool faces = false;
        for (const RoadObject& o : L[list]) {
            if (o.size() == 8) w.WriteCuboidEx(o.data(), -1);
            else faces = true;
        }
        if (!faces) return;
        w.WriteColor(15, 15, 15, 128);
        w.WriteTexture(nullptr, 1.0f, 1.0f, -1, -1, -1, 0);
        for (const RoadObject& o : L[list])
            if (o.size() == 4) w.WriteFace4Ex(o.data(), -1);
    };
    tunnel(ROAD_LIST_ARTIFICIAL_TUNNEL, RoadSectionTexture(p, "GalleriaArtificiale.bmp"));
    tunnel(ROAD_LIST_NATURAL_TUNNEL, RoadSectionTexture(p, "GalleriaNaturale.bmp"));
    // Success also depends on closing the file.
    return w.Close() ? 1 : 0;
}
