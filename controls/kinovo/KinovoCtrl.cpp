/*
 * Exposes one set of codec options through four dispatch members. Each handler set up in the
 * constructor unpacks its arguments, calls the public member of the same name and leaves the real
 * work to m_options. S_OK says only that the call was delivered: a failed or cancelled operation
 * comes back as false in the result.
 */
#include "KinovoCtrl.h"

CKinovoCtrl::CKinovoCtrl() { RegisterMembers(); }

// The options free their blocks as they go.
CKinovoCtrl::~CKinovoCtrl() = default;

void CKinovoCtrl::RegisterMembers()
{
    AddMethod(DISPID_COMPRESSIONRESET, "CompressionReset", 0, [this](auto&, COleVariant*) {
        CompressionReset();
        return S_OK;
    });
    AddMethod(DISPID_COMPRESSIONCHOOSE, "CompressionChoose", 0, [this](auto&, COleVariant* r) {
        const BOOL chosen = CompressionChoose();
        // The comparison turns the BOOL, an int, into a bool, so the variant becomes VT_BOOL; a
        // caller may pass no result.
        if (r) *r = COleVariant(chosen != 0);
        return S_OK;
    });
    AddMethod(DISPID_COMPRESSIONREAD, "CompressionRead", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        if (!DispArgToString(a[0], &path)) return DISP_E_TYPEMISMATCH;
        const BOOL read = CompressionRead(path);
        if (r) *r = COleVariant(read != 0);
        return S_OK;
    });
    AddMethod(DISPID_COMPRESSIONWRITE, "CompressionWrite", 1, [this](std::vector<DispArg>& a, COleVariant* r) {
        CString path;
        if (!DispArgToString(a[0], &path)) return DISP_E_TYPEMISMATCH;
        const BOOL written = CompressionWrite(path);
        if (r) *r = COleVariant(written != 0);
        return S_OK;
    });
}

void CKinovoCtrl::CompressionReset() { m_options.Reset(); }

BOOL CKinovoCtrl::CompressionChoose() { return m_options.Choose(m_window); }

BOOL CKinovoCtrl::CompressionRead(const CString& FilePath) { return m_options.Read(FilePath); }

BOOL CKinovoCtrl::CompressionWrite(const CString& FilePath) { return m_options.Write(FilePath); }
