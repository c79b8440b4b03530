/*
 * Connects the raster library's user-interface hooks to Qt: grabbing a window, putting a bitmap on
 * the clipboard and showing a warning. InstallUiHooks() registers them with the save dialog, once
 * during static initialisation and again on each QzimageUi_Install(). The callbacks do nothing
 * without a QApplication, so registration may come before the application exists.
 */
#include "QzimageUiHooks.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>
#include <cstring>

#include "Qzimage.h"
#include "QzimageSaveDlg.h"

namespace {

bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// The window as the library's 32-bit display bitmap (rows top first).
VortanaBitmap* CaptureWindow(void*, VortanaWindow window)
{
    if (!HaveWidgets() || !window) return nullptr;
    auto* widget = static_cast<QWidget*>(window);
    // Format_RGB32 takes four bytes per pixel, so rows can be copied whole, one at a time because
    // the strides may differ.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return nullptr;
    VortanaBitmap* bitmap = VortanaBitmapCreate(image.width(), image.height());
    if (!bitmap) return nullptr;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap->bits + static_cast<size_t>(y) * bitmap->stride, image.constScanLine(y),
                    static_cast<size_t>(image.width()) * 4);
    return bitmap;
}

// Reads 24 or 32 bits per pixel in blue, green, red order. After a return of 1 the bitmap has been
// freed; after 0 it is still the caller's.
int SetClipboardBitmap(void*, VortanaWindow, VortanaBitmap* bitmap)
{
    if (!HaveWidgets() || !bitmap || !bitmap->bits || (bitmap->bitsPerPixel != 32 && bitmap->bitsPerPixel != 24))
        return 0;
    QImage image(bitmap->width, bitmap->height, QImage::Format_RGB32);
    for (int y = 0; y < bitmap->height; ++y) {
        const unsigned char* in = bitmap->bits + static_cast<size_t>(y) * bitmap->stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int step = bitmap->bitsPerPixel / 8;
        for (int x = 0; x < bitmap->width; ++x) out[x] = qRgb(in[x * step + 2], in[x * step + 1], in[x * step]);
    }
    QGuiApplication::clipboard()->setImage(image);
    VortanaBitmapFree(bitmap);  // taken over
    return 1;
}

void ShowBox(void*, const char* text, const char* title)
{
    if (!HaveWidgets()) return;
    QMessageBox::warning(QApplication::activeWindow(), QString::fromUtf8(title), QString::fromUtf8(text));
}

}  // namespace

void InstallUiHooks()
{
    QzimageUiHook hook{};
    hook.captureWindow = &CaptureWindow;
    hook.setClipboardBitmap = &SetClipboardBitmap;
    hook.messageBox = &ShowBox;
    QzimageUi_SetHook(&hook);
    InstallSaveDialog();
}

namespace {
const bool g_installed = (InstallUiHooks(), true);
}

extern "C" void QzimageUi_Install()
{
    (void)g_installed;
    InstallUiHooks();
}
