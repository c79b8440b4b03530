/*
 * Loads a bitmap file as one memory block and saves that block again, keeping the palette object
 * and the colour table inside the block in step.
 */
#include "QzimageBmp.h"

#include <cstdio>

namespace qzimage {

int CQzimageBmp::ReadInfo(const CString& fileName, int* width, int* height, int* bitsPerPixel)
{
    return QueryDibFileInfo(UseName(fileName).c_str(), width, height, bitsPerPixel);
}

int CQzimageBmp::Read(const CString& fileName)
{
    size_t size = 0;
    uint8_t* dib = LoadDibFile(UseName(fileName).c_str(), 0, &size);
    if (!dib) {
        FreeImage();
        // A failed read must not leave the size of an earlier picture behind.
        m_width = m_height = m_bitsPerPixel = m_bytesPerRow = 0;
        return 0;
    }
    AdoptDib(dib, size);
    m_colourType = m_bitsPerPixel <= 8 ? kColourGrey : kColourTrue;
    // Only a table that the pixels index becomes the palette; a table stored
    // beside true-colour rows is kept in the file but not used.
    if (m_bitsPerPixel <= 8) {
        if (std::unique_ptr<CPalette> palette = MakeDibPalette(m_dib, 0)) {
            m_palette = std::move(palette);
            CopyPaletteToDib(m_dib, m_palette.get(), 0);
            m_colourType = kColourPalette;
        }
    }
    return 1;
}

int CQzimageBmp::Write(const CString& fileName)
{
    if (!m_dib) return 0;
    // The colours in use are those of m_palette, so they go into the block before it is saved.
    CopyPaletteToDib(m_dib, m_palette.get(), 0);
    return SaveDibFile(UseName(fileName).c_str(), m_dib, 0);
}

int CQzimageBmp::GetDescription(char* text1, char* text2)
{
    if (text1) std::sprintf(text1, "Windows Bitmap, %ld bit.", static_cast<long>(m_bitsPerPixel));
    if (text2) std::sprintf(text2, "No compression.");
    return 1;
}

// The size of the info header follows the 14-byte file header, low byte first, so 18 bytes are
// needed: 40, 0, 0, 0 reads as 40 and is accepted.
bool CQzimageBmp::Recognise(const uint8_t* head, size_t size)
{
    if (size >= 18 && head[0] == 'B' && head[1] == 'M') {
        const uint32_t header = uint32_t(head[14]) | (uint32_t(head[15]) << 8) | (uint32_t(head[16]) << 16) | (uint32_t(head[17]) << 24);
        return header == 12 || (header >= 40 && header <= 4096);
    }
    return false;
}

}  // namespace qzimage
