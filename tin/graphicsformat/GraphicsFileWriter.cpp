/*
 * Writes graphics records to a text or binary file as one batch that is kept whole or undone. Open
 * notes where the batch starts and writes the head of a new file; each Write method then hands its
 * record to a Gra function and passes the result through Note, which remembers stream errors in
 * m_failed. Close settles the batch: on any such error it removes a new file or cuts an appended
 * one back. Only the result of Close tells whether the batch was kept.
 */
#include "GraphicsFileWriter.h"

#include <filesystem>
#include <system_error>

#include "PathResolve.h"

// Finishes a batch left open, undoing it if it failed, but the result is lost; call Close first
// when it matters.
CGraphicsFileWriter::~CGraphicsFileWriter() { Close(); }

BOOL CGraphicsFileWriter::Open(const char* path, BOOL binary, BOOL extraFrustum, BOOL append, BOOL drawOrder,
                               BOOL limitHeightToFly)
{
    if (!path || !*path) return FALSE;
    const std::filesystem::path target = vortana::ResolvePath(path);
    std::error_code ec;
    const bool exists = std::filesystem::exists(target, ec);
    // Without append an existing file is refused, so the truncating modes chosen below are meant
    // only for a file that was not there.
    if (exists && !append) return FALSE;
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return FALSE;
    }
    // Refusals above leave a batch already open untouched. From here on that batch is finished,
    // and its result is dropped.
    Close();
    const bool newFile = !exists;
    // Appending in binary to a missing file uses "wb" and counts as new, so it still gets the
    // magic and the flags.
    const char* mode = binary ? (append && exists ? "ab" : "wb") : (append ? "a" : "w");
    // Where this writing starts: an append that fails is cut back to it, a
    // new file that fails is removed.
    m_path = target.string();
    m_newFile = newFile;
    m_failed = false;
    m_start = 0;
    // The length is taken before the file is opened for appending, as Close needs the size from
    // before this batch. A failure here leaves m_file null, so a later Close touches nothing.
    if (exists) {
        m_start = static_cast<long long>(std::filesystem::file_size(target, ec));
        if (ec) return FALSE;
    }
    m_file = std::fopen(target.c_str(), mode);
    if (!m_file) return FALSE;
    m_binary = binary ? 1 : 0;
    bool ok = true;
    if (newFile && m_binary) ok = std::fwrite(kGraMagic, 8, 1, m_file) == 1;
    // Flags go only at the head of a new file; text appending never adds them.
    if (newFile && (m_binary || !append)) {
        if (ok && extraFrustum) ok = GraWriteFlag(m_file, m_binary, GRA_EXTRAFRUSTUM);
        if (ok && drawOrder) ok = GraWriteFlag(m_file, m_binary, GRA_DRAWORDER);
        if (ok && limitHeightToFly) ok = GraWriteFlag(m_file, m_binary, GRA_LIMIT_HEIGHT_TO_FLY);
    }
    if (!ok) {
        // Set by hand because a head record can fail without a stream error; Close then removes
        // the new file instead of keeping one with an incomplete head.
        m_failed = true;
        Close();
        return FALSE;
    }
    return TRUE;
}

// Passes the record's own result through unchanged. m_failed stays set until Close, so one stream
// error condemns the whole batch even if later records succeed.
BOOL CGraphicsFileWriter::Note(BOOL written)
{
    // A record refused for what it holds writes nothing and is no failure
    // of the file; one the file did not take is.
    if (m_file && std::ferror(m_file)) m_failed = true;
    return written;
}

// Also returns FALSE when nothing is open, so a second call is harmless but does not repeat the
// first result.
BOOL CGraphicsFileWriter::Close()
{
    if (!m_file) return FALSE;
    // Buffered data may reach the disk only now, so a full disk can first show here although every
    // record reported success.
    const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
    // fclose stands first in the condition so that it runs even after a failed flush; placed
    // later, it would be skipped and the handle leaked.
    const bool ok = std::fclose(m_file) == 0 && flushed && !m_failed;
    m_file = nullptr;
    if (!ok) {
        // A batch written only in part would read as a whole one: the file
        // goes back to what it held before this writing.
        std::error_code ec;
        // Done after fclose, so no buffered bytes can land behind the cut. If a file of 1000 bytes
        // had grown to 1240 when the append failed, it is cut back to 1000. An error in the
        // undoing itself is not reported.
        if (m_newFile)
            std::filesystem::remove(m_path, ec);
        else
            std::filesystem::resize_file(m_path, static_cast<std::uintmax_t>(m_start), ec);
    }
    m_failed = false;
    return ok ? TRUE : FALSE;
}

// Sets the position only; origin, angles and scale keep the values a fresh GraInsert starts with.
BOOL CGraphicsFileWriter::WriteInsert(double x, double y, double z)
{
    GraInsert insert;
    insert.position[0] = x;
    insert.position[1] = y;
    insert.position[2] = z;
    return Note(GraWriteInsert(m_file, m_binary, insert));
}

// Writes the same record type as WriteInsert, with all four triples given; r1 to r3 are the
// origin.
BOOL CGraphicsFileWriter::WriteInsertEx(double r1, double r2, double r3, double x, double y, double z, double angleX,
                                        double angleY, double angleZ, double sizeX, double sizeY, double sizeZ)
{
    GraInsert insert;
    const double origin[3] = {r1, r2, r3}, position[3] = {x, y, z}, angles[3] = {angleX, angleY, angleZ},
                 scale[3] = {sizeX, sizeY, sizeZ};
    for (int i = 0; i < 3; ++i) {
        insert.origin[i] = origin[i];
        insert.position[i] = position[i];
        insert.angles[i] = angles[i];
        insert.scale[i] = scale[i];
    }
    return Note(GraWriteInsert(m_file, m_binary, insert));
}

BOOL CGraphicsFileWriter::WriteColor(int r, int g, int b, int a) { return Note(GraWriteColor(m_file, m_binary, r, g, b, a)); }

BOOL CGraphicsFileWriter::WriteTexture(const char* path, float repetitionsX, float repetitionsY, int transparentR,
                                       int transparentG, int transparentB, int tolerance)
{
    return Note(GraWriteTexture(m_file, m_binary, path, repetitionsX, repetitionsY, transparentR, transparentG,
                           transparentB, tolerance));
}

// Faces, lines and points share one point list record and differ only in the tag.
BOOL CGraphicsFileWriter::WriteFace(const CPoint3DArray& points, int key)
{
    return Note(GraWritePointList(m_file, m_binary, GRA_FACE, points.GetData(), points.GetSize(), key));
}

BOOL CGraphicsFileWriter::WriteCylinder(const CPoint3D& first, const CPoint3D& second, double a, double b, double c,
                                        double d, int n, double e, int key)
{
    GraCylinder cyl;
    cyl.key = key;
    cyl.p1 = first;
    cyl.p2 = second;
    cyl.a = a;
    cyl.b = b;
    cyl.c = c;
    cyl.d = d;
    cyl.n = n;
    cyl.e = e;
    return Note(GraWriteCylinder(m_file, m_binary, cyl));
}

BOOL CGraphicsFileWriter::WriteCuboid(const CPoint3D& centre, double dx, double dy, double dz, int key)
{
    // GraBox is filled by position, so the order here must follow its field order; WriteFace4
    // relies on the same order, dz included.
    return Note(GraWriteBox(m_file, m_binary, GRA_CUBOID, GraBox{key, centre, dx, dy, dz}));
}

BOOL CGraphicsFileWriter::WriteCuboidEx(const CPoint3D* corners, int key)
{
    return Note(GraWriteCorners8(m_file, m_binary, GRA_CUBOIDEX, corners, key));
}

BOOL CGraphicsFileWriter::WriteCuboidExS(const CPoint3D* corners, int key)
{
    return Note(GraWriteCorners8(m_file, m_binary, GRA_CUBOIDEXS, corners, key));
}

BOOL CGraphicsFileWriter::WriteFace4(const CPoint3D& centre, double dx, double dy, double dz, int key)
{
    return Note(GraWriteBox(m_file, m_binary, GRA_FACE4, GraBox{key, centre, dx, dy, dz}));
}

BOOL CGraphicsFileWriter::WriteFace4Ex(const CPoint3D* corners, int key)
{
    return Note(GraWriteFace4Ex(m_file, m_binary, corners, key));
}

// corners, s and t must each hold four entries, matched by index: s[i] and t[i] belong to
// corners[i].
BOOL CGraphicsFileWriter::WriteTexturedFace4(const CPoint3D* corners, const float* s, const float* t, int key)
{
    GraTexturedFace4 face;
    face.key = key;
    for (int i = 0; i < 4; ++i) {
        face.corners[i] = corners[i];
        face.s[i] = s[i];
        face.t[i] = t[i];
    }
    return Note(GraWriteTexturedFace4(m_file, m_binary, face));
}

BOOL CGraphicsFileWriter::WriteSphere(const CPoint3D& centre, double radius, int n, int key)
{
    return Note(GraWriteSphere(m_file, m_binary, GraSphere{key, centre, radius, n}));
}

BOOL CGraphicsFileWriter::WriteLineSize(int width) { return Note(GraWriteInteger(m_file, m_binary, GRA_LINESIZE, width)); }

// A pattern with its top bit set arrives as a negative number: the bits 0xAAAA are -21846 here.
BOOL CGraphicsFileWriter::WriteLineStipple(int factor, int16_t pattern)
{
    return Note(GraWriteLineStipple(m_file, m_binary, factor, pattern));
}

BOOL CGraphicsFileWriter::WriteLines(const CPoint3DArray& points, int key)
{
    return Note(GraWritePointList(m_file, m_binary, GRA_LINES, points.GetData(), points.GetSize(), key));
}

BOOL CGraphicsFileWriter::WritePointSize(int size) { return Note(GraWriteInteger(m_file, m_binary, GRA_POINTSIZE, size)); }

BOOL CGraphicsFileWriter::WritePoints(const CPoint3DArray& points, int key)
{
    return Note(GraWritePointList(m_file, m_binary, GRA_POINTS, points.GetData(), points.GetSize(), key));
}

// The vertex numbers in triangles index the points passed in the same call, not those of earlier
// records.
BOOL CGraphicsFileWriter::WriteTriSet(const CPoint3DArray& points, const CTriangleArray& triangles, int key)
{
    return Note(GraWriteTriSet(m_file, m_binary, points.GetData(), points.GetSize(), triangles.GetData(),
                          triangles.GetSize(), key));
}

// All strips go out in one record over one shared point array, under a single key.
BOOL CGraphicsFileWriter::WriteTriStrip(const CPoint3DArray& points, const CArray<CStrip>& strips, int key)
{
    return Note(GraWriteTriStrip(m_file, m_binary, points.GetData(), points.GetSize(), strips.GetData(), strips.GetSize(),
                            key));
}

BOOL CGraphicsFileWriter::WriteFalseSolid(const CPoint3D& point, int n, double u, double w, int key)
{
    return Note(GraWriteFalseSolid(m_file, m_binary, GraFalseSolid{key, point, n, u, w}));
}
