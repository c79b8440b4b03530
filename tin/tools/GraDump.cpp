// gradump FILE: prints a graphic-object file, binary or text, in the text
// form, record by record. Records that the viewer skips (reserved TEXT
// records, a TEXTURE line with a path but no repetitions, an object whose
// values cannot be read whole) are skipped here too, each named on standard
// error. Exit status 0 when the file was read to its end, 1 when it could not
// be read.
#include <cstdio>
#include <vector>

#include "GraphicsFormat.h"

namespace {

class Dumper : public IGraRecordHandler {
public:
    explicit Dumper(std::FILE* out) : m_out(out) {}

    int OnRecord(int id, std::FILE* fp, int binary, const char* line) override
    {
        ++m_record;
        if (id == GRA_TEXT) {
            // Reserved: read and ignored by every reader; shown as it stands.
            std::fputs("TEXT\n", m_out);
            return 1;
        }
        if (!Dump(id, fp, binary, line)) {
            const char* word = GraIdToKeyword(id);
            std::fprintf(stderr, "gradump: record %d (%s) skipped: its values could not be read whole\n", m_record,
                         word && *word ? word : "binary only");
            ++m_skipped;
        }
        return 1;
    }
    int Skipped() const { return m_skipped; }

private:
    int Dump(int id, std::FILE* fp, int binary, const char* line)
    {
        switch (id) {
        case GRA_COLOR: {
            GraColor c;
            return GraReadColor(fp, binary, &c, line) && GraWriteColor(m_out, 0, c.r, c.g, c.b, c.a);
        }
        case GRA_TEXTURE: {
            GraTexture t;
            if (!GraReadTexture(fp, binary, &t, line)) return 0;
            GraWriteTexture(m_out, 0, t.path.c_str(), t.repetitionsX, t.repetitionsY, t.transparentR,
                            t.transparentG, t.transparentB, t.tolerance);
            return 1;
        }
        case GRA_FACE:
        case GRA_LINES:
        case GRA_POINTS: {
            GraPointList l;
            return GraReadPointList(fp, binary, &l, line) &&
                   GraWritePointList(m_out, 0, id, l.points.data(), static_cast<int>(l.points.size()), l.key);
        }
        case GRA_LINESIZE:
        case GRA_POINTSIZE: {
            int v = 0;
            return GraReadInteger(fp, binary, &v, line) && GraWriteInteger(m_out, 0, id, v);
        }
        case GRA_LINESTIPPLE: {
            GraLineStipple s;
            return GraReadLineStipple(fp, binary, &s, line) && GraWriteLineStipple(m_out, 0, s.factor, s.pattern);
        }
        case GRA_TRISET: {
            GraTriSet t;
            return GraReadTriSet(fp, binary, &t, line) &&
                   GraWriteTriSet(m_out, 0, t.points.data(), static_cast<int>(t.points.size()), t.triangles.data(),
                                  static_cast<int>(t.triangles.size()), t.key);
        }
        case GRA_TRISTRIP: {
            GraTriStrip t;
            return GraReadTriStrip(fp, binary, &t, line) &&
                   GraWriteTriStrip(m_out, 0, t.points.data(), static_cast<int>(t.points.size()), t.strips.data(),
                                    static_cast<int>(t.strips.size()), t.key);
        }
        case GRA_INSERT: {
            GraInsert i;
            return GraReadInsert(fp, binary, &i, line) && GraWriteInsert(m_out, 0, i);
        }
        case GRA_CYLINDER: {
            GraCylinder c;
            return GraReadCylinder(fp, binary, &c, line) && GraWriteCylinder(m_out, 0, c);
        }
        case GRA_CUBOID:
        case GRA_FACE4: {
            GraBox b;
            return GraReadBox(fp, binary, &b, line) && GraWriteBox(m_out, 0, id, b);
        }
        case GRA_CUBOIDEX:
        case GRA_CUBOIDEXS: {
            GraCorners8 c;
            return GraReadCorners8(fp, binary, &c, line) && GraWriteCorners8(m_out, 0, id, c.corners, c.key);
        }
        case GRA_FACE4EX: {
            GraFace4Ex f;
            return GraReadFace4Ex(fp, binary, &f, line) && GraWriteFace4Ex(m_out, 0, f.corners, f.key);
        }
        case GRA_TEXTUREDFACE4: {
            // The text form has no such record: it is read and reported.
            GraTexturedFace4 f;
            if (!GraReadTexturedFace4(fp, binary, &f, line)) return 0;
            std::fprintf(stderr, "gradump: textured face %d has no text form, left out\n", f.key);
            return 1;
        }
        case GRA_SPHERE: {
            GraSphere s;
            return GraReadSphere(fp, binary, &s, line) && GraWriteSphere(m_out, 0, s);
        }
        case GRA_FALSESOLID: {
            GraFalseSolid f;
            return GraReadFalseSolid(fp, binary, &f, line) && GraWriteFalseSolid(m_out, 0, f);
        }
        case GRA_EXTRAFRUSTUM:
        case GRA_DRAWORDER:
        case GRA_LIMIT_HEIGHT_TO_FLY: return GraWriteFlag(m_out, 0, id);
        default:
            // Identifiers that create nothing carry no values.
            return 1;
        }
    }

    std::FILE* m_out;
    int m_record = 0;
    int m_skipped = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gradump FILE\n");
        return 2;
    }
    Dumper dumper(stdout);
    if (!GraReadFile(argv[1], dumper)) {
        std::fprintf(stderr, "gradump: %s could not be read\n", argv[1]);
        return 1;
    }
    if (dumper.Skipped() > 0) std::fprintf(stderr, "gradump: %d record(s) skipped\n", dumper.Skipped());
    return 0;
}
