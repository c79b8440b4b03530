// The index list of one triangle strip over a point array held elsewhere,
// with its file and buffer forms:
//  - binary: uint32 count, count x uint32 index (type not stored);
//  - text: the count, then one index a line, each written "%d\n";
//  - record: uint32 type, uint32 count, count x uint32 index;
//  - block: uint32 record count, then the records. Several records read as
//    one strip are joined by repeating the last index so far and the first
//    index of the next record (two degenerate triangles).
// Every integer is 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Collections.h"
#include "TinExport.h"
#include "Triangle.h"

enum PrimType : uint32_t {
    PRIM_TRIANGLE_STRIP = 1,
    PRIM_NONE = 4,
};

class QZTIN2_API CStrip {
public:
    CStrip() = default;
    CStrip(const CUIntArray& indices, PrimType type) : m_type(type), m_indices(indices) {}
    CStrip(const CStrip&) = default;
    CStrip& operator=(const CStrip&) = default;
    ~CStrip() {}

    unsigned GetNumIndex() const { return static_cast<unsigned>(m_indices.GetSize()); }
    PrimType GetType() const { return m_type; }
    const CUIntArray& GetIndices() const { return m_indices; }

    // An empty array or type PRIM_NONE resets the strip and answers FALSE.
    BOOL Set(const CUIntArray& indices, PrimType type);
    // Joins another index sequence at a shared end vertex; may reverse other.
    BOOL Merge(CUIntArray& other);

    BOOL WriteBinary(std::FILE* fp) const;
    BOOL WriteAscii(std::FILE* fp) const;
    BOOL ReadBinary(std::FILE* fp);
    BOOL ReadAscii(std::FILE* fp);
    BOOL WriteTinBinary(std::FILE* fp) const;
    BOOL ReadTinBinary(std::FILE* fp);
    // n records joined into one strip; TRUE when all n were read.
    BOOL ReadTinBinary(std::FILE* fp, int n);
    // A block held in memory of size bytes: the position just past it, or
    // null (strip empty) when the block runs past the buffer.
    const unsigned char* ReadTinBinary(const unsigned char* block, size_t size);
    // The same for a caller that guarantees a complete block.
    unsigned char* ReadTinBinary(unsigned char* block);

    // Every window of three indices without a repeated index, in strip order.
    BOOL GetTriangles(CTriangleArray& out) const;
    // One glDrawElements(GL_TRIANGLE_STRIP, ...) on the index array; the
    // caller has bound the vertex array of the owner's points.
    BOOL DrawOpenGl() const;
    BOOL UnLoad();
    // Text dump, 15 indices a line.
    BOOL Print(const char* path) const;

private:
    void reset();
    void joinRecord(const uint32_t* indices, size_t count);

    PrimType m_type = PRIM_NONE;
    CUIntArray m_indices;
};
