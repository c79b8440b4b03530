// CVideoCompressionOptions::Choose: the codec dialog over a temporary test
// stream. It lives beside the dialog so that the options class itself needs
// no toolkit.
#include <QApplication>
#include <QThread>
#include <QWidget>

#include <filesystem>

#include "AviStreamWriter.h"
#include "VideoCompressionDlg.h"
#include "VideoCompressionOptions.h"

namespace {

constexpr int kTestWidth = 400;
constexpr int kTestHeight = 300;
constexpr int kTestRate = 25;

// Removes the temporary movie on every way out.
struct TempMovie {
    std::string path;
    ~TempMovie()
    {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// A dialog needs a widget application and its thread; anything else (a
// library host without Qt, a worker thread) would block or crash.
bool CanShowDialog()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

BOOL CVideoCompressionOptions::Choose(VortanaWindow parent)
{
    m_strError.Empty();
    TempMovie temp;
    temp.path = GetTemporaryFileNameWithExtension("AVI", "avi").str();
    CAviStreamWriter file;
    if (temp.path.empty() || file.OpenFile(temp.path) != AVIERR_OK) {
        m_strError = "Unable to Create the Movie File";
        return FALSE;
    }
    if (file.CreateStream(kTestWidth, kTestHeight, kTestRate, "Filmato di prova") != AVIERR_OK) {
        m_strError = "Unable to Create Stream";
        return FALSE;
    }
    if (!CanShowDialog()) {
        m_strError = "Unable to open Save dialog box";
        return FALSE;
    }
    const bool valid = (m_options.dwFlags & AVICOMPRESSF_VALID) != 0;
    CVideoCompressionDlg dlg(static_cast<QWidget*>(parent), kTestWidth, kTestHeight, kTestRate,
                             valid ? m_options.fccHandler : MakeFourcc('M', 'S', 'V', 'C'),
                             valid ? m_options.dwQuality : 10000u,
                             valid ? ((m_options.dwFlags & AVICOMPRESSF_KEYFRAMES) ? m_options.dwKeyFrameEvery : 0u)
                                   : 15u);
    if (dlg.exec() != QDialog::Accepted) {
        m_strError = "Unable to open Save dialog box";
        return FALSE;
    }
    SetChoice(dlg.ChosenFourcc(), dlg.ChosenQuality(), dlg.ChosenKeyFrameEvery());
    return TRUE;
}
