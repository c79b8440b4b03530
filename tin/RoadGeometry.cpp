/*
 * Turns coded axis lines into road sections with edges, raises them above the terrain and ties
 * their ends together. RoadClassify reads the code text, and the other steps ask it again to
 * choose offsets, skip tunnels or pick joining rules. RoadMakeSection offsets the axis to give the
 * edges, RoadFitSections lifts axis and edges point by point, and RoadJoinSections changes the
 * sections in place in four passes. Those passes find neighbours by comparing axis ends, so their
 * order matters: the last one moves the very points the earlier ones compare.
 */
#include "RoadGeometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace {

std::string upper(const char* s)
{
    // A null code counts as empty text, which RoadClassify matches to nothing.
    std::string u = s ? s : "";
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // accented letters can give.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool same(double ax, double ay, double bx, double by)
{
    // The tolerance applies to x and y separately and heights are not compared, so ends at
    // different levels still count as meeting.
    return std::fabs(ax - bx) < kRoadCoincidence && std::fabs(ay - by) < kRoadCoincidence;
}

// Unit normal to the right of travel from a to b; false for a zero-length
// step.
bool rightNormal(double ax, double ay, double bx, double by, double& nx, double& ny)
{
    const double dx = bx - ax, dy = by - ay, len = std::sqrt(dx * dx + dy * dy);
    // Written so that NaN fails as well; nx and ny are then left as they were.
    if (!(len > 0) || !std::isfinite(len)) return false;
    // Going from (0, 0) to (0, 5) gives (1, 0), which is to the right when heading up the y axis.
    nx = dy / len;
    ny = -dx / len;
    return true;
}

}  // namespace

// The whole text must match apart from case: "dsx gn" is a left lane road in a natural tunnel,
// while a second blank or a trailing one matches nothing. Unknown codes come back with the
// defaults of RoadCode.
RoadCode RoadClassify(const char* code)
{
    const std::string c = upper(code);
    RoadCode r;
    struct Family {
        const char* stem;
        RoadFamily family;
    };
    static const Family families[] = {{"A", ROAD_CARRIAGEWAY}, {"DSX", ROAD_LEFT}, {"DDX", ROAD_RIGHT}};
    static const struct {
        const char* suffix;
        RoadKind kind;
    } kinds[] = {{"", ROAD_AT_GRADE},
                 {" R", ROAD_EMBANKMENT},
                 {" V", ROAD_VIADUCT},
                 {" G", ROAD_TUNNEL},
                 {" GN", ROAD_NATURAL_TUNNEL}};
    // Three stems with five suffixes give fifteen codes; the empty suffix makes the bare stem a
    // road at grade.
    for (const Family& f : families)
        for (const auto& k : kinds)
            if (c == std::string(f.stem) + k.suffix) {
                r.family = f.family;
                r.kind = k.kind;
                return r;
            }
    // These codes set the family only; kind keeps its default.
    if (c == "C") r.family = ROAD_TOLL;
    else if (c == "A SI") r.family = ROAD_WIDENING_START;
    else if (c == "A SF") r.family = ROAD_WIDENING_END;
    else if (c == "C U SX" || c == "C U DX") r.family = ROAD_EXIT;
    else if (c == "C I SX" || c == "C I DX") r.family = ROAD_ENTRY;
    return r;
}

// Moves a line sideways by d, to the right for positive and to the left for negative values. Inner
// points go to the mitre, where the two shifted segments cross; end points, and points the mitre
// cannot serve, go along a segment normal. Heights are copied unchanged.
void OffsetPolyline(const CArray<double>& X, const CArray<double>& Y, const CArray<double>& Z, double d,
                    CArray<double>& outX, CArray<double>& outY, CArray<double>& outZ)
{
    const int n = std::min(X.GetSize(), Y.GetSize());
    // With fewer than two points there is no direction, and the outputs are left untouched.
    if (n < 2) return;
    std::vector<double> ox(static_cast<size_t>(n)), oy(static_cast<size_t>(n));
    // The normal of the nearest segment with a length, looking back from i
    // first, then ahead.
    auto nearestNormal = [&](int i, double& nx, double& ny) {
        for (int k = i; k >= 1; --k)
            if (rightNormal(X[k - 1], Y[k - 1], X[k], Y[k], nx, ny)) return true;
        for (int k = i; k + 1 < n; ++k)
            if (rightNormal(X[k], Y[k], X[k + 1], Y[k + 1], nx, ny)) return true;
        return false;
    };
    for (int i = 0; i < n; ++i) {
        double px = X[i], py = Y[i];
        bool moved = false;
        if (i > 0 && i < n - 1) {
            const double inX = X[i] - X[i - 1], inY = Y[i] - Y[i - 1];
            const double outDx = X[i + 1] - X[i], outDy = Y[i + 1] - Y[i];
            // A repeated vertex has no bearing on one side, so such a point takes the normal
            // further down.
            if ((inX != 0 || inY != 0) && (outDx != 0 || outDy != 0)) {
                // Bearings are taken with x first, so 0 points up the y axis and angles grow
                // clockwise; sin then gives x and cos gives y.
                const double aIn = std::atan2(inX, inY);
                const double aOut = std::atan2(outDx, outDy);
                const double aBack = std::atan2(-inX, -inY);
                double c = aOut - aBack;
                // c is the clockwise angle from the way back to the way on, brought into one full
                // turn so that its half points to the right of travel.
                if (c < 0) c += 2 * M_PI;
                const double s = std::sin(c / 2);
                // From (0, 0) to (0, 10) and on to (10, 10) with d = 1, c is 270 degrees and
                // sin(135) is 0.707, so the point moves 1.414 on bearing 135, from (0, 10) to (1,
                // 9). That is 1 to the right of both segments.
                const double dist = d / s, bearing = aIn + c / 2;
                const double qx = px + std::sin(bearing) * dist, qy = py + std::cos(bearing) * dist;
                // A line doubling back on itself has no mitre.
                if (std::fabs(s) > 1e-12 && std::isfinite(qx) && std::isfinite(qy)) {
                    px = qx, py = qy;
                    moved = true;
                }
            }
        }
        if (!moved) {
            double nx = 0, ny = 0;
            bool found;
            // The ends use their own segment first. If it has no length, the nearest one that has
            // is taken; a line whose points all coincide stays where it is.
            if (i == 0) found = rightNormal(X[0], Y[0], X[1], Y[1], nx, ny) || nearestNormal(0, nx, ny);
            else if (i == n - 1) found = rightNormal(X[n - 2], Y[n - 2], X[n - 1], Y[n - 1], nx, ny) || nearestNormal(i, nx, ny);
            else found = nearestNormal(i, nx, ny);
            if (found && std::isfinite(px + nx * d) && std::isfinite(py + ny * d)) px += nx * d, py += ny * d;
        }
        ox[static_cast<size_t>(i)] = px;
        oy[static_cast<size_t>(i)] = py;
    }
    outX.vec().assign(ox.begin(), ox.end());
    outY.vec().assign(oy.begin(), oy.end());
    outZ.vec().assign(Z.vec().begin(), Z.vec().end());
    // Each output gets the length of its own input, even where X and Y differ in length and only
    // the common part was offset.
    outX.SetSize(X.GetSize());
    outY.SetSize(Y.GetSize());
    outZ.SetSize(Z.GetSize());
}

// Lifts inner points lying below the mean of their neighbours to that mean. The two ends stay put
// and nothing is lowered. Returns whether a height changed; fewer than three points give false.
bool RoadFillDips(CArray<double>& Z, bool strict)
{
    const int n = Z.GetSize();
    bool any = false;
    // Every change raises a height by more than the tolerance towards the
    // highest neighbour, so the passes end; the cap only guards hostile
    // heights far apart.
    for (int pass = 0; pass < 1000000; ++pass) {
        bool changed = false;
        for (int k = 1; k + 1 < n; ++k) {
            // Heights change in place, so a point already sees its raised left neighbour. From 10,
            // 0, 0, 10 the first pass makes 10, 5, 7.5, 10 and the second starts with 8.75, which
            // is why several passes are needed.
            const double m = (Z[k - 1] + Z[k + 1]) / 2;
            // strict additionally demands that the gap exceed kRoadCoincidence.
            if (m > Z[k] && m - Z[k] > kRoadDipTolerance && (!strict || std::fabs(Z[k] - m) > kRoadCoincidence)) {
                Z[k] = m;
                changed = true;
            }
        }
        if (!changed) break;
        any = true;
    }
    return any;
}

RoadSection RoadMakeSection(const char* code, const CArray<double>& X, const CArray<double>& Y,
                            const CArray<double>& Z, double width)
{
    RoadSection s;
    s.code = code ? code : "";
    s.axisX.Copy(X);
    s.axisY.Copy(Y);
    s.axisZ.Copy(Z);
    // The heights are brought to the axis length so that one index serves all three arrays.
    s.axisZ.SetSize(X.GetSize());
    s.parts.Add(static_cast<unsigned>(X.GetSize()));
    double left = 0, right = 0;
    bool hasLeft = false, hasRight = false;
    // Negative offsets lie left. For a width of 20 a carriageway gets -10 and 10, a toll plaza -30
    // and 30, a widening -15 and 15. A one-sided road or lane gets a single edge, its axis serving
    // as the other side.
    switch (RoadClassify(code).family) {
    case ROAD_CARRIAGEWAY: left = -width / 2, right = width / 2, hasLeft = hasRight = true; break;
    case ROAD_LEFT: left = -width / 2, hasLeft = true; break;
    case ROAD_RIGHT: right = width / 2, hasRight = true; break;
    case ROAD_TOLL: left = -1.5 * width, right = 1.5 * width, hasLeft = hasRight = true; break;
    case ROAD_WIDENING_START:
    case ROAD_WIDENING_END: left = -0.75 * width, right = 0.75 * width, hasLeft = hasRight = true; break;
    case ROAD_EXIT: right = width / 3, hasRight = true; break;
    case ROAD_ENTRY: left = -width / 3, hasLeft = true; break;
    case ROAD_NONE: break;
    }
    // Comes after the resize of axisZ, because the edges take their heights from it.
    if (hasLeft) OffsetPolyline(s.axisX, s.axisY, s.axisZ, left, s.leftX, s.leftY, s.leftZ);
    if (hasRight) OffsetPolyline(s.axisX, s.axisY, s.axisZ, right, s.rightX, s.rightY, s.rightZ);
    return s;
}

// Raises sections that would lie less than kRoadClearance above the terrain. The terrain is called
// without a test, so it must be set.
void RoadFitSections(std::vector<RoadSection>& sections, const RoadTerrain& terrain)
{
    for (RoadSection& s : sections) {
        // Tunnels are meant to run below the ground and keep their heights.
        if (RoadClassify(s.code).IsTunnel()) continue;
        const int n = s.Count();
        bool raised = false;
        for (int k = 0; k < n; ++k) {
            bool asks = false;
            double f = 0;
            auto ask = [&](const CArray<double>& X, const CArray<double>& Y, const CArray<double>& Z) {
                if (k >= X.GetSize() || k >= Y.GetSize() || k >= Z.GetSize()) return;
                double t;
                if (!terrain(X[k], Y[k], t)) return;
                t += kRoadClearance;
                // Each line asks against its own height, and all three are read before one is
                // written. If the axis is satisfied but left and right ask for 6 and 7, f becomes
                // 7.
                if (t > Z[k]) {
                    // The first request is also held to at least 0; later ones can only raise it.
                    f = asks ? std::max(f, t) : std::max(t, 0.0);
                    asks = true;
                }
            };
            ask(s.axisX, s.axisY, s.axisZ);
            ask(s.leftX, s.leftY, s.leftZ);
            ask(s.rightX, s.rightY, s.rightZ);
            if (!asks) continue;
            raised = true;
            // Axis and edges take the same height, so the cross-section is level at a raised
            // point.
            s.axisZ[k] = f;
            if (k < s.leftZ.GetSize()) s.leftZ[k] = f;
            if (k < s.rightZ.GetSize()) s.rightZ[k] = f;
        }
        if (raised) {
            // Lifting single points leaves hollows between them, which are filled along each line.
            // Sections that were not raised are left as they came.
            RoadFillDips(s.axisZ, true);
            RoadFillDips(s.leftZ, true);
            RoadFillDips(s.rightZ, true);
        }
    }
}

namespace {

// A view of one line of a section through pointers; it owns nothing and is valid only while that
// section stays in place. Changes through it reach the section itself.
struct Edge {
    CArray<double>*x, *y, *z;
    int Size() const { return x->GetSize(); }
};

Edge leftEdge(RoadSection& s) { return {&s.leftX, &s.leftY, &s.leftZ}; }
Edge rightEdge(RoadSection& s) { return {&s.rightX, &s.rightY, &s.rightZ}; }
Edge axisOf(RoadSection& s) { return {&s.axisX, &s.axisY, &s.axisZ}; }

void copyPoint(Edge to, int i, Edge from, int j)
{
    (*to.x)[i] = (*from.x)[j];
    (*to.y)[i] = (*from.y)[j];
    (*to.z)[i] = (*from.z)[j];
}

void removeFirst(Edge e, int count)
{
    for (CArray<double>* a : {e.x, e.y, e.z}) {
        auto& v = a->vec();
        // Removing more points than there are empties the array.
        v.erase(v.begin(), v.begin() + std::min<size_t>(static_cast<size_t>(count), v.size()));
    }
}

// Joins k's edge end ik (with its neighbour kn) to l's edge end il (with
// ln) at the crossing of the two end segments; parallel segments keep
// their points. Heights take their mean.
void joinEdges(Edge k, int ik, int kn, Edge l, int il, int ln)
{
    const double ax = (*k.x)[kn], ay = (*k.y)[kn], bx = (*k.x)[ik], by = (*k.y)[ik];
    const double cx = (*l.x)[il], cy = (*l.y)[il], dx = (*l.x)[ln], dy = (*l.y)[ln];
    const double num = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    const double den = (bx - ax) * (cy - dy) - (by - ay) * (cx - dx);
    // g places the crossing along l's end segment: 0 is its end, 1 its neighbour, and negative
    // values extend it. With k from (0, 0) to (0, 10) and l from (1, 11) to (5, 11), g is -10 / 40
    // = -0.25 and the crossing (0, 11).
    const double g = num / den;
    const double px = cx + g * (dx - cx), py = cy + g * (dy - cy);
    // The division may already have given infinity or NaN; the points are touched only after this
    // test.
    if (den != 0 && std::isfinite(px) && std::isfinite(py)) {
        (*k.x)[ik] = (*l.x)[il] = px;
        (*k.y)[ik] = (*l.y)[il] = py;
    }
    const double z = ((*k.z)[ik] + (*l.z)[il]) / 2;
    (*k.z)[ik] = (*l.z)[il] = z;
}

}  // namespace

void RoadJoinSections(std::vector<RoadSection>& sections)
{
    const size_t count = sections.size();
    // Toll plazas and widenings narrow at their ends to the carriageway
    // they continue.
    for (size_t a = 0; a < count; ++a) {
        RoadSection& k = sections[a];
        const RoadCode ck = RoadClassify(k.code);
        if (!(ck.family == ROAD_TOLL || ck.IsWidening()) || k.Count() < 1) continue;
        for (size_t b = 0; b < count; ++b) {
            RoadSection& l = sections[b];
            // Lanes are left out here, as the next pass attaches them by its own rule.
            if (a == b || RoadClassify(l.code).IsLane() || l.Count() < 1) continue;
            const int kl = k.Count() - 1, ll = l.Count() - 1;
            // Only a start against an end, or an end against a start, is joined. The neighbour is
            // the model: k takes over its height and edge points, and l is not changed.
            if (same(k.axisX[0], k.axisY[0], l.axisX[ll], l.axisY[ll])) {
                k.axisZ[0] = l.axisZ[ll];
                if (k.HasRight() && l.HasRight()) copyPoint(rightEdge(k), 0, rightEdge(l), l.rightX.GetSize() - 1);
                if (k.HasLeft() && l.HasLeft()) copyPoint(leftEdge(k), 0, leftEdge(l), l.leftX.GetSize() - 1);
            }
            if (same(k.axisX[kl], k.axisY[kl], l.axisX[0], l.axisY[0])) {
                k.axisZ[kl] = l.axisZ[0];
                if (k.HasRight() && l.HasRight()) copyPoint(rightEdge(k), k.rightX.GetSize() - 1, rightEdge(l), 0);
                if (k.HasLeft() && l.HasLeft()) copyPoint(leftEdge(k), k.leftX.GetSize() - 1, leftEdge(l), 0);
            }
        }
    }

    // Entry and exit lanes start on the widening's edge.
    for (size_t j = 0; j < count; ++j) {
        RoadSection& lane = sections[j];
        const RoadCode cj = RoadClassify(lane.code);
        if (!cj.IsLane()) continue;
        const bool entry = cj.family == ROAD_ENTRY;
        for (size_t a = 0; a < count; ++a) {
            RoadSection& k = sections[a];
            if (a == j || !RoadClassify(k.code).IsWidening() || k.Count() < 1) continue;
            // An entry lane has only a left edge and an exit lane only a right one, as
            // RoadMakeSection builds them.
            Edge own = entry ? leftEdge(lane) : rightEdge(lane);
            // Three axis points go and one comes back; the lane keeps at
            // least two, and the widening has the edge points asked for.
            if (lane.Count() < 4 || own.Size() != lane.Count() || k.leftX.GetSize() < 2 || k.rightX.GetSize() < 2)
                continue;
            const int kl = k.Count() - 1;
            bool start = same(lane.axisX[0], lane.axisY[0], k.axisX[0], k.axisY[0]);
            if (!start && !same(lane.axisX[0], lane.axisY[0], k.axisX[kl], k.axisY[kl])) continue;
            // With 6 points the axis falls to 3 and the edge to 4; the midpoint inserted below
            // brings the axis to 4 as well, so the counts match again.
            removeFirst(axisOf(lane), 3);
            removeFirst(own, 2);
            // An entry at the widening's start or an exit at its end uses the right edge; the
            // other two cases use the left.
            Edge from = (entry == start) ? rightEdge(k) : leftEdge(k);
            const int last = from.Size() - 1;
            if (start) {
                // The lane's axis starts on the outermost point of the widening's edge and its own
                // edge on the next point inwards, so the lane's mouth lies along that edge.
                copyPoint(axisOf(lane), 0, from, 0);
                copyPoint(own, 0, from, 1);
            } else {
                copyPoint(axisOf(lane), 0, from, last);
                copyPoint(own, 0, from, last - 1);
            }
            lane.axisX.InsertAt(1, (lane.axisX[0] + lane.axisX[1]) / 2);
            lane.axisY.InsertAt(1, (lane.axisY[0] + lane.axisY[1]) / 2);
            lane.axisZ.InsertAt(1, (lane.axisZ[0] + lane.axisZ[1]) / 2);
            lane.parts.RemoveAll();
            lane.parts.Add(static_cast<unsigned>(lane.Count()));
            // One widening per lane: the lane has been shortened and moved, and a second match
            // would cut it again.
            break;
        }
    }

    // Joints between ordinary sections meet at the crossing of their edges.
    auto ordinary = [](const RoadSection& s) {
        const RoadCode c = RoadClassify(s.code);
        return !(c.family == ROAD_TOLL || c.IsWidening());
    };
    for (size_t a = 0; a < count; ++a) {
        RoadSection& k = sections[a];
        if (!ordinary(k) || k.Count() < 2) continue;
        for (size_t b = 0; b < count; ++b) {
            RoadSection& l = sections[b];
            if (a == b || !ordinary(l) || l.Count() < 2) continue;
            const int kl = k.Count() - 1, ll = l.Count() - 1;
            // The end indices come from the axis, so an edge with a different count cannot be
            // addressed with them.
            auto edgesOk = [](const RoadSection& s, const CArray<double>& e) { return e.GetSize() == s.Count(); };
            // A joint is met twice, once from either section. For heights 4 and 6 the first visit
            // sets both to 5, and the second averages 5 and 5 without effect.
            if (same(k.axisX[kl], k.axisY[kl], l.axisX[0], l.axisY[0])) {
                const double z = (k.axisZ[kl] + l.axisZ[0]) / 2;
                k.axisZ[kl] = l.axisZ[0] = z;
                if (edgesOk(k, k.leftX) && edgesOk(l, l.leftX) && k.HasLeft() && l.HasLeft())
                    joinEdges(leftEdge(k), kl, kl - 1, leftEdge(l), 0, 1);
                if (edgesOk(k, k.rightX) && edgesOk(l, l.rightX) && k.HasRight() && l.HasRight())
                    joinEdges(rightEdge(k), kl, kl - 1, rightEdge(l), 0, 1);
            } else if (same(k.axisX[0], k.axisY[0], l.axisX[ll], l.axisY[ll])) {
                const double z = (k.axisZ[0] + l.axisZ[ll]) / 2;
                k.axisZ[0] = l.axisZ[ll] = z;
                if (edgesOk(k, k.leftX) && edgesOk(l, l.leftX) && k.HasLeft() && l.HasLeft())
                    joinEdges(leftEdge(k), 0, 1, leftEdge(l), ll, ll - 1);
                if (edgesOk(k, k.rightX) && edgesOk(l, l.rightX) && k.HasRight() && l.HasRight())
                    joinEdges(rightEdge(k), 0, 1, rightEdge(l), ll, ll - 1);
            }
        }
    }

    // Axis ends meeting a carriageway's end move to the middle of its edges.
    for (size_t a = 0; a < count; ++a) {
        RoadSection& l = sections[a];
        if (RoadClassify(l.code).family != ROAD_CARRIAGEWAY || l.Count() < 1) continue;
        if (l.leftX.GetSize() != l.Count() || l.rightX.GetSize() != l.Count()) continue;
        const int ll = l.Count() - 1;
        // Taken from the edges after the earlier passes have moved them, so the middle reflects
        // the finished joints.
        const CPoint3D ms((l.leftX[0] + l.rightX[0]) / 2, (l.leftY[0] + l.rightY[0]) / 2, (l.leftZ[0] + l.rightZ[0]) / 2);
        const CPoint3D me((l.leftX[ll] + l.rightX[ll]) / 2, (l.leftY[ll] + l.rightY[ll]) / 2,
                          (l.leftZ[ll] + l.rightZ[ll]) / 2);
        // The old ends are saved first, because m can be l itself and put would then overwrite the
        // points still to be compared.
        const double fx = l.axisX[0], fy = l.axisY[0], lx = l.axisX[ll], ly = l.axisY[ll];
        for (RoadSection& m : sections) {
            // This code is exempt by its exact text; RoadClassify does not know it.
            if (m.Count() < 1 || upper(m.code.c_str()) == "A U R") continue;
            const int ml = m.Count() - 1;
            auto put = [&](int i, const CPoint3D& p) {
                m.axisX[i] = p.x;
                m.axisY[i] = p.y;
                m.axisZ[i] = p.z;
            };
            if (same(m.axisX[0], m.axisY[0], fx, fy)) put(0, ms);
            else if (same(m.axisX[0], m.axisY[0], lx, ly)) put(0, me);
            else if (same(m.axisX[ml], m.axisY[ml], fx, fy)) put(ml, ms);
            else if (same(m.axisX[ml], m.axisY[ml], lx, ly)) put(ml, me);
        }
    }
}

void RoadObjects::Add(RoadList list, RoadObject object)
{
    // One infinite or NaN coordinate drops the whole object, so the lists hold finite points only.
    for (const CPoint3D& p : object)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    lists[list].push_back(std::move(object));
}

// For a length of 100, a step of 5 and n = 4 the ratio is 5 and the result 6.5. Without points the
// ratio is 1 and the result 2.5.
double RoadSplineFactor(double length, double step, int n)
{
    double ratio = n > 0 ? length / step / n : 1.0;
    // A step of 0 gives infinity or NaN and is treated as a ratio of 1.
    if (!std::isfinite(ratio) || ratio < 1) ratio = 1;
    // Keeps ratio times n at one million or less, so tiny steps cannot ask for endless points; for
    // n = 4 the limit is 250000.
    const double cap = n > 0 ? 1e6 / n : 1e6;
    if (ratio > cap) ratio = cap;
    return std::floor(ratio) + 1.5;
}
