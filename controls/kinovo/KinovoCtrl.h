// The video compression options control: one set of codec options that a
// container chooses with the codec dialog, saves to an options file and
// loads again. It has no events and shows only a badge and a caption; its
// window (ui/) gives it an owner for the dialog and paints the picture.
//
// The options file is the movie module's ".avc" format. Its format and
// parameter blocks are kept byte for byte but hold state of the codec that
// wrote them: blocks written by the Windows codecs mean nothing to the
// FFmpeg encoders here (and ours mean nothing there); the encoder, quality
// and key-frame interval come from the options record alone.
#pragma once

#include "CString.h"
#include "Dispatch.h"
#include "Gdi.h"
#include "VideoCompressionOptions.h"

#define KINOVO_API __attribute__((visibility("default")))

class KINOVO_API CKinovoCtrl : public CDispatchTable {
public:
    static constexpr const char* kProgId = "KINOVO.KinovoCtrl.1";
    static constexpr const char* kClassId = "{7B10BACC-83FD-4841-B79D-EB0DEFDD4B60}";
    static constexpr const char* kTypeLibId = "{98BFB8F0-3ACB-41AA-9E25-709DDB4482F8}";
    static constexpr const char* kDispatchIid = "{402079CD-0F38-4612-B07D-3887A8BC5152}";
    static constexpr const char* kEventsIid = "{03F23B26-D252-4811-8FA9-21D706E50C4C}";
    static constexpr const char* kPropPageProgId = "KINOVO.KinovoPropPage.1";
    static constexpr const char* kPropPageClassId = "{3827632A-81E8-4528-A6A4-4B292F8240E7}";
    static constexpr const char* kTypeName = "Kinovo Control";
    static constexpr const char* kPropPageTypeName = "Kinovo Property Page";
    static constexpr const char* kPropPageCaption = "General";
    static constexpr const char* kCaption = "Kinovo Utils";
    static constexpr long kMiscStatus = 0x20191;

    enum : DISPID {
        DISPID_COMPRESSIONRESET = 1,
        DISPID_COMPRESSIONCHOOSE = 2,
        DISPID_COMPRESSIONREAD = 3,
        DISPID_COMPRESSIONWRITE = 4,
    };

    CKinovoCtrl();
    ~CKinovoCtrl() override;
    CKinovoCtrl(const CKinovoCtrl&) = delete;
    CKinovoCtrl& operator=(const CKinovoCtrl&) = delete;

    // --- dispatch members ----------------------------------------------
    void CompressionReset();
    // The codec dialog, owned by the control's window (none: no owner).
    BOOL CompressionChoose();
    BOOL CompressionRead(const CString& FilePath);
    BOOL CompressionWrite(const CString& FilePath);

    // --- window ---------------------------------------------------------
    // The control's window, owner of the codec dialog; null when it goes.
    void AttachWindow(VortanaWindow window) { m_window = window; }
    VortanaWindow Window() const { return m_window; }
    // The container's ambient background colour (0x00BBGGRR); without a
    // container that says otherwise, the system's window colour (white).
    void SetAmbientBackColor(VortanaColorRef color) { m_ambientBackColor = color; }
    VortanaColorRef AmbientBackColor() const { return m_ambientBackColor; }

    const CVideoCompressionOptions& Options() const { return m_options; }

private:
    void RegisterMembers();

    CVideoCompressionOptions m_options;
    VortanaWindow m_window = nullptr;
    VortanaColorRef m_ambientBackColor = 0x00FFFFFF;
};
