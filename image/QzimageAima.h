// The orthophoto and map formats of the Italian agricultural agency: FOT
// (type code 11, 8-bit raw rows), MAP (12, 1-bit raw rows), GFC (13, a
// bilevel Group 4 TIFF behind a 72-byte header) and GAF (14, a grey JPEG
// behind the same header). The raw formats carry a 24-byte header over the
// first bytes of their top row.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "QzimageFormat.h"

namespace qzimage {

enum class AimaKind { Fot, Map, Gfc, Gaf };

constexpr int kAimaShortHeader = 24;
constexpr int kAimaLongHeader = 72;
constexpr char kAimaAuthor[] = "BREVANT Qz-Velk";

// The identification every AIMA writer puts in its header: one set for the
// whole process, filled by the save dialog and by reading AIMA files.
struct AimaHeaderSettings {
    int code = 1;             // 1 UTM32, 2 UTM33, 3 GB west, 4 GB east, 5 Cassini-Soldner
    std::string identifier;   // at most 8 characters reach a header
    std::string istat;        // at most 11
    std::string belfiore;     // at most 5
};
AimaHeaderSettings GetAimaHeaderSettings();
void SetAimaHeaderSettings(const AimaHeaderSettings& settings);

// Little-endian fields of the headers.
inline uint32_t AimaGet(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void AimaPut(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The kind of AIMA file a name's extension gives; false for other names.
bool AimaKindFromName(const CString& fileName, AimaKind* kind);

class CQzimageAima : public CQzimageFileFormat {
public:
    CQzimageAima(const CString& fileName, AimaKind kind);
    int ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel) override;
    int Read(const CString& fileName) override;
    int Write(const CString& fileName) override;
    int GetDescription(char* text1, char* text2) override;

    AimaKind Kind() const { return m_kind; }
    // The header of the file last read or written (zeros before that).
    const uint8_t* Header() const { return m_header.data(); }

private:
    int ReadFot(const CString& name);
    int ReadMap(const CString& name);
    int ReadEmbedded(const CString& name);
    int WriteFot(const CString& name);
    int WriteMap(const CString& name);
    int WriteEmbedded(const CString& name);
    void WhitenCollar();
    int CoordinateCode() const;

    AimaKind m_kind;
    std::array<uint8_t, kAimaLongHeader> m_header{};
    bool m_haveHeader = false;
};

class CQzimageFot : public CQzimageAima {
public:
    explicit CQzimageFot(const CString& fileName = CString()) : CQzimageAima(fileName, AimaKind::Fot) {}
};
class CQzimageMap : public CQzimageAima {
public:
    explicit CQzimageMap(const CString& fileName = CString()) : CQzimageAima(fileName, AimaKind::Map) {}
};
class CQzimageGfc : public CQzimageAima {
public:
    explicit CQzimageGfc(const CString& fileName = CString()) : CQzimageAima(fileName, AimaKind::Gfc) {}
};
class CQzimageGaf : public CQzimageAima {
public:
    explicit CQzimageGaf(const CString& fileName = CString()) : CQzimageAima(fileName, AimaKind::Gaf) {}
};

}  // namespace qzimage
