// Click modes, digitising in 3D and measuring: the current feature and the
// committed ones, the report text 273, the line preview drawn by both viewers
// from a graphics file, and the shapefile save.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AdoTypes.h"
#include "DlgShapefile.h"
#include "ExtMessageBox.h"
#include "FileUtils.h"
#include "MessageBoxRules.h"
#include "ShapeWriter.h"
#include "SorvexIEpluginCtrl.h"

using namespace plugin;

namespace {

// Vertex markers in both viewers use the ids from this one up to, but not including,
// m_nextMarkerId.
constexpr long kFirstMarkerId = 1000000;
constexpr const char* kEditingTheme = "EditingVortana3D";
constexpr const char* kDeleteCommitted = "Confermi eliminazione delle feature già digitalizzate?";

CString KindQuestion(const char* kind)
{
    CString q;
    q.Format("Le operazioni di editing consentono l'aggiunta di feature dello stesso tipo\n"
             "ovvero di punti archi o poligoni in maniera distinta.\n"
             "Per poter digitalizzare %s è necessario eliminare le\n"
             "feature digitalizzate in precedenza...\n"
             "Confermi eliminazione delle feature già digitalizzate?",
             kind);
    return q;
}

CString Decimals(CString text)
{
    text.Replace(".", ",");
    return text;
}

}  // namespace

// --- questions and commands -------------------------------------------------

void CSorvexIEpluginCtrl::SetCheck(int id, bool on)
{
    // Qt ignores setChecked on a button that isn't checkable, so that property is turned on first.
    // An id with no button behind it is skipped silently.
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
        if (!b->isCheckable()) b->setCheckable(true);
        b->setChecked(on);
    }
}

void CSorvexIEpluginCtrl::ShowItem(int id, bool show)
{
    if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
}

void CSorvexIEpluginCtrl::EnableItem(int id, bool on)
{
    if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

void CSorvexIEpluginCtrl::SetViewersIdentifyMode(long mode)
{
    m_viewer1.SetIdentifyMode(mode);
    m_viewer2.SetIdentifyMode(mode);
}

// Asks only when committed features exist; vertices of a feature still being drawn are dropped
// without a question. It returns nothing, so callers learn of a refusal by finding
// m_committedFeatures still filled.
void CSorvexIEpluginCtrl::OnClearFeatures()
{
    if (!m_committedFeatures.empty() && ShowExtMessageBox(this, kDeleteCommitted, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    ResetFeatures(1);
    UpdateEditingState();
}

void CSorvexIEpluginCtrl::OnIdentifyCoordinates()
{
    OnClearFeatures();
    // After a refusal the old click mode stays in force. The state is refreshed below in either
    // case, so that the editing controls match the mode that really holds.
    if (m_committedFeatures.empty()) {
        m_clickMode = 0;
        SetViewersIdentifyMode(-1);
        SetCheck(220, true);
        SetCheck(221, false);
    }
    UpdateEditingState();
}

void CSorvexIEpluginCtrl::OnInsertPoi()
{
    OnClearFeatures();
    if (m_committedFeatures.empty()) {
        m_clickMode = 1;
        SetViewersIdentifyMode(-1);
        SetCheck(221, true);
        SetCheck(220, false);
    }
    UpdateEditingState();
}

// Unlike the two modes above, this one is entered before the question is asked: a refusal keeps
// the old features but not the old mode. Choosing it again while it is active changes no feature.
void CSorvexIEpluginCtrl::OnEditing3D()
{
    if (QWidget* text = GetDlgItem(273); text && text->isHidden()) text->show();
    const int oldMode = m_clickMode;
    m_clickMode = 2;
    SetViewersIdentifyMode(-2);
    SetCheck(220, false);
    SetCheck(221, false);
    UpdateEditingState();
    if (oldMode == 2) return;
    if (!m_committedFeatures.empty() && ShowExtMessageBox(this, kDeleteCommitted, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    ResetFeatures(1);
    UpdateEditingState();
}

namespace {
const char* const kKindWords[3] = {"punti", "archi", "poligoni"};
}

void CSorvexIEpluginCtrl::OnEditPoints()
{
    const int kind = 0;
    // The question comes up only if something is already drawn and the kind really changes,
    // because one set holds a single kind. On a refusal m_editKind is untouched, and
    // UpdateEditingState puts the check marks back on the kind still in use.
    if ((!m_vertexX.empty() || !m_committedFeatures.empty()) && m_editKind != kind) {
        if (ShowExtMessageBox(this, KindQuestion(kKindWords[kind]), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            UpdateEditingState();
            return;
        }
        ResetFeatures(1);
    }
    // Points are never committed: each vertex is a feature of its own.
    m_editKind = kind;
    UpdateEditingState();
}

// Serves both to choose arcs and to finish one: used again while arcs are being drawn, it commits
// the current line and starts the next.
void CSorvexIEpluginCtrl::OnEditArcs()
{
    const int kind = 1;
    if ((!m_vertexX.empty() || !m_committedFeatures.empty()) && m_editKind != kind) {
        if (ShowExtMessageBox(this, KindQuestion(kKindWords[kind]), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            UpdateEditingState();
            return;
        }
        ResetFeatures(1);
    }
    // A line needs two vertices. With a single one nothing is committed and drawing goes on from
    // it. After a change of kind the vertices are already gone, so this can't commit a line under
    // the wrong kind.
    if (m_editKind == 1 && m_vertexX.size() >= 2) {
        m_committedFeatures.push_back({m_vertexX, m_vertexY, m_vertexZ});
        ResetFeatures(0);
    }
    m_editKind = kind;
    UpdateEditingState();
}

// Works like OnEditArcs, with the same question and the same way of finishing the current feature.
void CSorvexIEpluginCtrl::OnEditPolygons()
{
    const int kind = 2;
    if ((!m_vertexX.empty() || !m_committedFeatures.empty()) && m_editKind != kind) {
        if (ShowExtMessageBox(this, KindQuestion(kKindWords[kind]), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            UpdateEditingState();
            return;
        }
        ResetFeatures(1);
    }
    // Fewer than three vertices enclose no area, so the unfinished ring stays current and can
    // still grow. The first vertex isn't repeated in the stored ring; SaveFeatures closes it when
    // writing.
    if (m_editKind == 2 && m_vertexX.size() >= 3) {
        m_committedFeatures.push_back({m_vertexX, m_vertexY, m_vertexZ});
        ResetFeatures(0);
    }
    m_editKind = kind;
    UpdateEditingState();
}

// Flag 0 ends the current feature and keeps the committed ones; other values discard those too.
// The overview map is told which of the two happened. In both cases the caller must have copied
// the current vertices into m_committedFeatures first if they are to survive.
void CSorvexIEpluginCtrl::ResetFeatures(int flag)
{
    if (flag == 0) {
        m_overview.QzLexecute("$$$OVERVIEW_DIGSAV$$$");
    } else {
        m_committedFeatures.clear();
        m_overview.QzLexecute("$$$OVERVIEW_DIGRES$$$");
    }
    // The loop relies on the ids having been given out without gaps from kFirstMarkerId. Setting
    // m_nextMarkerId back afterwards lets the next feature use the same ids again.
    for (long id = kFirstMarkerId; id < m_nextMarkerId; ++id) {
        m_viewer1.POIremove(id);
        m_viewer2.POIremove(id);
    }
    m_nextMarkerId = kFirstMarkerId;
    m_vertexX.clear();
    m_vertexY.clear();
    m_vertexZ.clear();
    m_vertexOffset.clear();
    // With the vertices now empty this deletes the preview file and switches the preview off in
    // both viewers, so it has to come after the clearing.
    WriteEditingGraphics();
}

// The four arrays grow together, so one index means the same vertex in each of them. Code that
// adds or removes a vertex must keep them equally long.
void CSorvexIEpluginCtrl::AppendVertex(double x, double y, double z, double offset)
{
    m_vertexX.push_back(x);
    m_vertexY.push_back(y);
    m_vertexZ.push_back(z);
    m_vertexOffset.push_back(offset);
}

// Brings the editing controls and the text 273 in line with m_clickMode, m_editKind and the stored
// features. It changes none of these, so it can be called after any step, including a refused one.
void CSorvexIEpluginCtrl::UpdateEditingState()
{
    const bool editing = m_clickMode == 2;
    SetCheck(230, editing);
    for (int id : {231, 232, 233}) EnableItem(id, editing);
    // Controls 234 and 235 need something to act on: a committed feature or at least one vertex of
    // the current one.
    const bool anything = !m_committedFeatures.empty() || !m_vertexX.empty();
    for (int id : {234, 235}) EnableItem(id, editing && anything);
    auto* text = qobject_cast<QLabel*>(GetDlgItem(273));
    auto setText = [text](const CString& t) {
        if (text) text->setText(QString::fromUtf8(static_cast<const char*>(t)));
    };
    if (!editing) {
        setText(" ");
        for (int id : {231, 232, 233}) SetCheck(id, false);
        return;
    }
    // The controls 231, 232 and 233 stand for kinds 0, 1 and 2 in that order, so exactly the one
    // for m_editKind is checked.
    for (int k = 0; k < 3; ++k) SetCheck(231 + k, k == m_editKind);
    // The feature being drawn counts as the one after the committed ones: with two committed, the
    // text says 3. For points the number is that of the next point to place, so four placed points
    // give 5.
    const long n = long(m_committedFeatures.size()) + 1;
    const long v = long(m_vertexX.size()) + 1;
    CString t;
    switch (m_editKind) {
    case 1:
        if (m_interfaceTouch) {
            t.Format("Distanza = %s", static_cast<const char*>(FormatLength(ComputeLength(m_vertexX, m_vertexY))));
        } else {
            t.Format("Editazione archi...\n%ld°: Lungh. = %s", n,
                     static_cast<const char*>(FormatLength(ComputeLength(m_vertexX, m_vertexY))));
        }
        setText(t);
        break;
    case 2:
        if (m_interfaceTouch) {
            t.Format("Area = %s", static_cast<const char*>(FormatArea(ComputeArea(m_vertexX, m_vertexY))));
        } else {
            t.Format("Editazione poligoni...\n%ld°: Area = %s", n,
                     static_cast<const char*>(FormatArea(ComputeArea(m_vertexX, m_vertexY))));
        }
        setText(t);
        break;
    default:
        if (!m_interfaceTouch) {
            t.Format("Editazione punti...\n%ld° punto", v);
            setText(t);
        }
        break;
    }
}

// --- measures -------------------------------------------------------------

double CSorvexIEpluginCtrl::ComputeLength(const std::vector<double>& X, const std::vector<double>& Y)
{
    // Length of the open line in plan: heights play no part, and there is no closing edge. The
    // points (0,0), (3,4), (3,10) give 5 + 6 = 11. Arrays of unequal length are read up to the
    // shorter one.
    const size_t n = std::min(X.size(), Y.size());
    if (n < 2) return 0.0;
    double sum = 0.0;
    for (size_t i = 1; i < n; ++i) sum += std::sqrt((X[i] - X[i - 1]) * (X[i] - X[i - 1]) + (Y[i] - Y[i - 1]) * (Y[i] - Y[i - 1]));
    return sum;
}

// Adds up the signed trapezoids between each edge and the X axis; the line after the loop adds the
// edge from the last vertex back to the first, so callers pass the ring unclosed. The square
// (0,0), (2,0), (2,2), (0,2) sums to -4 and gives 4.
double CSorvexIEpluginCtrl::ComputeArea(const std::vector<double>& X, const std::vector<double>& Y)
{
    const size_t n = std::min(X.size(), Y.size());
    if (n < 3) return 0.0;
    double sum = 0.0;
    for (size_t i = 1; i < n; ++i) sum += (X[i] - X[i - 1]) * (Y[i] + Y[i - 1]) / 2.0;
    sum += (X[0] - X[n - 1]) * (Y[n - 1] + Y[0]) / 2.0;
    // The sign depends only on the direction of drawing, so it is dropped. In a ring that crosses
    // itself, parts running in opposite directions cancel out.
    return std::fabs(sum);
}

CString CSorvexIEpluginCtrl::FormatLength(double length)
{
    // The unit is chosen on the exact value, before rounding.
    CString t;
    // So 999.999 stays in metres and reads "1000,00 m", while 1234 reads "1,234 km". From a
    // million metres on, %.20G writes the digits without a fixed number of decimals.
    if (length < 1000.0) t.Format("%.2lf m", length);
    else if (length < 1000000.0) t.Format("%.3lf km", length * 0.001);
    else t.Format("%.20G km", length * 0.001);
    return Decimals(t);
}

CString CSorvexIEpluginCtrl::FormatArea(double area)
{
    CString t;
    // The limits are the squares of those for lengths: 2500000 reads "2,500 km2", and a value just
    // below a million is still written in m2.
    if (area < 1000000.0) t.Format("%.2lf m2", area);
    else if (area < 1e12) t.Format("%.3lf km2", area * 1e-6);
    else t.Format("%.20G km2", area * 1e-6);
    return Decimals(t);
}

// --- the line preview -----------------------------------------------------

CString CSorvexIEpluginCtrl::EditingGraphicsPath() const
{
    // A project "/data/site.x" gives "/data/site/Graphics/EditingVortana3D.gra". Without a project
    // the path is empty, so a caller must check for that before using its folder.
    if (m_localProjectFile.IsEmpty()) return CString();
    const std::filesystem::path project(static_cast<const char*>(m_localProjectFile));
    const std::filesystem::path folder = project.parent_path() / project.stem() / "Graphics";
    return CString((folder / (std::string(kEditingTheme) + ".gra")).string().c_str());
}

std::string CSorvexIEpluginCtrl::EditingGraphicsText(int editKind, const std::vector<double>& X,
                                                     const std::vector<double>& Y, const std::vector<double>& Z,
                                                     const std::vector<double>& offsets)
{
    // Points have no lines to draw, and neither does a single vertex; the empty text tells
    // WriteEditingGraphics that there is nothing to show.
    const size_t n = std::min({X.size(), Y.size(), Z.size()});
    if ((editKind != 1 && editKind != 2) || n < 2) return std::string();
    // The drawn height is the vertex height plus its offset, so the line can run above the stored
    // vertex. A vertex without an offset counts as 0.
    auto z = [&](size_t i) { return Z[i] + (i < offsets.size() ? offsets[i] : 0.0); };
    std::string out = "COLOR 255 90 90   190\nLINESIZE 6\n";
    char line[256];
    auto segment = [&](size_t a, size_t b) {
        out += "LINES 2\n";
        std::snprintf(line, sizeof line, "%.8lf %.8lf %.8lf\n", X[a], Y[a], z(a));
        out += line;
        std::snprintf(line, sizeof line, "%.8lf %.8lf %.8lf\n\n", X[b], Y[b], z(b));
        out += line;
    };
    // Each edge is a block of its own with two points, so inner vertices are written twice. Three
    // vertices give two blocks as an arc and three as a polygon, the last one leading back to the
    // start.
    for (size_t i = 1; i < n; ++i) segment(i - 1, i);
    if (editKind == 2) segment(n - 1, 0);
    return out;
}

// Rebuilds the preview from the current vertices only; committed features aren't in it. It must be
// called after a change to the vertices or the kind for the viewers to follow.
void CSorvexIEpluginCtrl::WriteEditingGraphics()
{
    if (m_localProjectFile.IsEmpty()) return;
    std::error_code ec;
    // The check on the project file keeps the folders below from being created for a project that
    // isn't on disk.
    if (!std::filesystem::is_regular_file(static_cast<const char*>(m_localProjectFile), ec)) return;
    const CString path = EditingGraphicsPath();
    const std::filesystem::path file(static_cast<const char*>(path));
    const CString folder(file.parent_path().string().c_str());
    if (!FolderExists(folder)) CreateFolderTree(folder);
    // The old file is deleted and the preview switched off before the new text is known, so the
    // early returns below leave no outdated line on show.
    std::filesystem::remove(file, ec);
    m_viewer1.SetGraphicsShow(kEditingTheme, FALSE);
    m_viewer2.SetGraphicsShow(kEditingTheme, FALSE);
    const std::string text = EditingGraphicsText(m_editKind, m_vertexX, m_vertexY, m_vertexZ, m_vertexOffset);
    if (text.empty()) return;
    {
        // The inner block closes the stream before the viewers are told to show the file, so they
        // find it complete.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return;  // a preview that could not be written is not shown
    }
    m_viewer1.SetGraphicsShow(kEditingTheme, TRUE);
    m_viewer2.SetGraphicsShow(kEditingTheme, TRUE);
}

// --- densifying and converting ----------------------------------------------

void CSorvexIEpluginCtrl::DensifyLine(std::vector<double>& X, std::vector<double>& Y, std::vector<double>& Z,
                                      double step)
{
    const size_t n = std::min({X.size(), Y.size(), Z.size()});
    // Written as a negation so that a step that is NaN is refused along with zero and negative
    // ones. Returning here, before the timers are stopped, keeps the stop and restart paired.
    if (n < 2 || !(step > 0.0)) return;
    ViewerTimersOff();
    // The viewers' drawing settles before the terrain is sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<double> nx{X[0]}, ny{Y[0]}, nz{Z[0]};
    for (size_t i = 1; i < n; ++i) {
        const double dx = X[i] - X[i - 1], dy = Y[i] - Y[i - 1];
        const double length = std::sqrt(dx * dx + dy * dy);
        // Number of points put between two vertices: the rounded quotient, but at least four. A
        // length of 100 with step 10 gives 10 points spaced 100 / 11 apart; a length of 12 gives 4
        // points spaced 2.4 apart, closer than the step asked for.
        const long count = std::max(4L, long(std::floor(length / step + 0.5)));
        const double spacing = length / double(count + 1);
        for (long j = 1; j <= count; ++j) {
            // Two vertices at the same place have length 0; the fraction is then 0 instead of a
            // division by zero, and the added points repeat that place.
            const double f = length > 0.0 ? double(j) * spacing / length : 0.0;
            const double x = X[i - 1] + dx * f, y = Y[i - 1] + dy * f;
            nx.push_back(x);
            ny.push_back(y);
            // Only the added points take their height from the terrain of the first viewer. The
            // original vertices keep the Z they came with.
            nz.push_back(m_viewer1.TinEvaluate(x, y));
        }
        nx.push_back(X[i]);
        ny.push_back(Y[i]);
        nz.push_back(Z[i]);
    }
    // The inputs are replaced only now, because the loop still reads them. Afterwards all three
    // have the same length, even if they differed on entry.
    X.swap(nx);
    Y.swap(ny);
    Z.swap(nz);
    ViewersTimerOn();
}

void CSorvexIEpluginCtrl::ConvertVertices(std::vector<double>& X, std::vector<double>& Y, long system)
{
    // Only systems 1 to 5 are converted; for other numbers the coordinates stay as they are.
    if (system < 1 || system > 5) return;
    const size_t n = std::min(X.size(), Y.size());
    for (size_t i = 0; i < n; ++i) {
        CString request;
        // Twenty significant digits are more than a double needs, so the text carries the
        // coordinate without loss.
        request.Format("$$$OVERVIEW_CC$$$ %.20G %.20G %ld", X[i], Y[i], system);
        const CString answer = m_overview.QzLrequest(request);
        double x = 0, y = 0;
        // A vertex is replaced only when the answer holds two finite numbers, and then both
        // coordinates change together. Otherwise it keeps its old place.
        if (std::sscanf(static_cast<const char*>(answer), "%lf %lf", &x, &y) == 2 && std::isfinite(x) &&
            std::isfinite(y)) {
            X[i] = x;
            Y[i] = y;
        }
    }
}

// --- the shapefile save -----------------------------------------------------

namespace {

// The ".prj" beside the saved set, naming the system chosen in the dialog,
// so that other programs (and the add dialog here) place it without asking.
bool WriteSavedPrj(const char* shpPath, long system)
{
    const std::string text = CDlgSaveShapefile::PrjOfPosition(static_cast<int>(system));
    // A position without a text has no ".prj" to write, which counts as success, so the save isn't
    // reported as failed for it.
    if (text.empty()) return true;
    std::filesystem::path prj(shpPath);
    prj.replace_extension(".prj");
    std::ofstream out(prj, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

// The path, the 3D choice and the system come either from the hook, if one is set, or from the
// dialog. Cancelling writes nothing.
void CSorvexIEpluginCtrl::OnSaveFeatures()
{
    CString path;
    int mode3D = 0, system = 0;
    bool ok = false;
    if (m_saveShapefileDialog) {
        ok = m_saveShapefileDialog(path, mode3D, system);
    } else {
        CDlgSaveShapefile dlg(this);
        ok = dlg.exec() == QDialog::Accepted;
        path = dlg.m_path;
        mode3D = dlg.m_mode3D;
        system = dlg.m_system;
    }
    if (!ok) return;
    // Qt stacks override cursors, so this call needs exactly one restore after it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SaveFeatures(path, mode3D, system);
    QApplication::restoreOverrideCursor();
}

// Writes the committed features and the current one as one shapefile with a single ID column, all
// of the type given by m_editKind. The digitised features themselves are left unchanged, so
// drawing can go on after a save.
BOOL CSorvexIEpluginCtrl::SaveFeatures(const char* path, int mode3D, long system)
{
    CArray<_ADO_FIELD> fields;
    _ADO_FIELD id;
    id.strName = "ID";
    id.lType = 3;
    id.lAttributes = 2;
    fields.Add(id);
    const bool z = mode3D != 0;
    EnumShapeType type = SHP_POINT;
    if (m_editKind == 1) type = z ? SHP_POLYLINE_Z : SHP_POLYLINE;
    else if (m_editKind == 2) type = z ? SHP_POLYGON_Z : SHP_POLYGON;
    else type = z ? SHP_POINT_Z : SHP_POINT;

    // The features are prepared first: the writer's spatial index wants the
    // extent of everything it will hold.
    struct Out {
        std::vector<double> x, y, z;
        long id;
    };
    std::vector<Out> features;
    if (m_editKind == 0) {
        // Conversion works on copies: the vertices on screen must stay in the project's own
        // coordinates.
        std::vector<double> x = m_vertexX, y = m_vertexY;
        ConvertVertices(x, y, system);
        for (size_t i = 0; i < x.size(); ++i)
            features.push_back({{x[i]}, {y[i]}, {i < m_vertexZ.size() ? m_vertexZ[i] : 0.0}, long(i + 1)});
    } else {
        auto add = [&](const EditedFeature& f, long featureId) {
            Out o{f.x, f.y, f.z, featureId};
            // An empty current feature (the button just committed the last
            // one) has nothing to write, and a ring needs a first vertex.
            if (o.x.empty()) return;
            // The ring is closed before conversion, so the repeated vertex goes through the same
            // request as the first one. A triangle leaves here with four points.
            if (m_editKind == 2) {
                o.x.push_back(o.x[0]);
                o.y.push_back(o.y[0]);
                o.z.push_back(o.z[0]);
            }
            // The vertices go out as the user placed them: a densified
            // copy would bury them among points nobody chose.
            ConvertVertices(o.x, o.y, system);
            features.push_back(std::move(o));
        };
        for (size_t i = 0; i < m_committedFeatures.size(); ++i) add(m_committedFeatures[i], long(i + 1));
        // The feature still being drawn is saved too, without having been committed, and takes the
        // number after the last committed one: with two committed its ID is 3.
        add({m_vertexX, m_vertexY, m_vertexZ}, long(m_committedFeatures.size() + 1));
    }
    // If there is nothing to write, this unit square remains as the extent.
    double xmin = 0, ymin = 0, xmax = 1, ymax = 1;
    bool first = true;
    for (const Out& o : features)
        for (size_t i = 0; i < o.x.size(); ++i) {
            if (first) {
                xmin = xmax = o.x[i];
                ymin = ymax = o.y[i];
                first = false;
            }
            xmin = std::min(xmin, o.x[i]);
            xmax = std::max(xmax, o.x[i]);
            ymin = std::min(ymin, o.y[i]);
            ymax = std::max(ymax, o.y[i]);
        }
    // An extent without width or height is widened by 1. A single point at (5, 7) gives 5 to 6 and
    // 7 to 8.
    if (xmax <= xmin) xmax = xmin + 1.0;
    if (ymax <= ymin) ymax = ymin + 1.0;

    CShapeWriter writer;
    try {
        if (!writer.BeginCreate(path, fields, type, xmin, ymin, xmax, ymax)) return FALSE;
    } catch (...) {
        return FALSE;
    }
    bool ok = true;
    for (const Out& o : features) {
        CUIntArray parts;
        CArray<double> X, Y, Z, M;
        for (size_t i = 0; i < o.x.size(); ++i) {
            X.Add(o.x[i]);
            Y.Add(o.y[i]);
            Z.Add(o.z[i]);
        }
        // Lines and rings go out as one part, described by its number of points; for points the
        // list stays empty. Z is filled for flat types as well, while M is left empty for all of
        // them.
        if (m_editKind != 0) parts.Add(static_cast<unsigned>(X.GetSize()));
        CArray<COleVariant> values;
        values.Add(COleVariant(o.id));
        try {
            if (!writer.WriteFeature(parts, X, Y, Z, M, values)) ok = false;
        } catch (...) {
            ok = false;
        }
        // The first failure ends the loop, but EndCreate is still called below so the writer can
        // finish what it began.
        if (!ok) break;
    }
    try {
        if (!writer.EndCreate()) ok = false;
    } catch (...) {
        ok = false;
    }
    // The ".prj" is written only beside a set that was completed, and a failure to write it makes
    // the whole save fail.
    if (ok) ok = WriteSavedPrj(path, system);
    return ok ? TRUE : FALSE;
}
