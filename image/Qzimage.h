/* The exported functions of the raster image library Qzimage.
 *
 * Images are named by integer handles into one process-wide table; -1 means
 * that no handle could be made, and every call on a bad or free handle
 * answers 0 (null for pointers). Pixel y counts stored rows, so y 0 is the
 * bottom row of the picture; rectangles that callers pass count rows from the
 * top. Colours are separate red, green, blue values of 0 to 255. Device
 * contexts, bitmaps and windows are those of platform/Gdi.h.
 */
#ifndef QZIMAGE_H
#define QZIMAGE_H

#include "Gdi.h"

#ifdef __cplusplus
#define QZIMAGE_EXTERN extern "C"
#else
#define QZIMAGE_EXTERN extern
#endif
#define QZIMAGE_API QZIMAGE_EXTERN __attribute__((visibility("default")))

typedef int QzimageHandle;

/* Handles, creation and queries */
QZIMAGE_API QzimageHandle Qzimage_New(void);
QZIMAGE_API int Qzimage_Delete(QzimageHandle handle);
QZIMAGE_API int Qzimage_Create(QzimageHandle handle, int width, int height, int bitsPerPixel);
QZIMAGE_API int Qzimage_CreateFromByte32(QzimageHandle handle, int width, int height, const unsigned char* bytes);
QZIMAGE_API int Qzimage_CreateFromByte24(QzimageHandle handle, int width, int height, const unsigned char* bytes);
QZIMAGE_API int Qzimage_CreateFromByte(QzimageHandle handle, int width, int height, const unsigned char* bytes);
QZIMAGE_API int Qzimage_CreateFromShort(QzimageHandle handle, int width, int height, const short* values);
QZIMAGE_API int Qzimage_CreateFromInt(QzimageHandle handle, int width, int height, const int* values);
QZIMAGE_API int Qzimage_CreateFromFloat(QzimageHandle handle, int width, int height, const float* values);
QZIMAGE_API int Qzimage_CreateFromBitmap(QzimageHandle handle, const VortanaBitmap* bitmap);
QZIMAGE_API int Qzimage_CreateFromWindow(QzimageHandle handle, VortanaWindow window);
QZIMAGE_API int Qzimage_CreateFromWindowEX(QzimageHandle handle, VortanaWindow window, int n, const int* x,
                                           const int* y, int penWidth, VortanaColorRef penColour);
QZIMAGE_API int Qzimage_Copy(QzimageHandle target, QzimageHandle source);
QZIMAGE_API int Qzimage_ExtractPortion(QzimageHandle handle, int x0, int y0, int x1, int y1);
QZIMAGE_API int Qzimage_GetWidth(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetHeight(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetDepth(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetEffWidth(QzimageHandle handle);
QZIMAGE_API unsigned char* Qzimage_GetRawImage(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetTransparentColor(QzimageHandle handle, int* red, int* green, int* blue);

/* Pixels and palettes */
QZIMAGE_API int Qzimage_GetIndex(QzimageHandle handle, int x, int y);
QZIMAGE_API int Qzimage_SetIndex(QzimageHandle handle, int x, int y, int index);
QZIMAGE_API int Qzimage_GetRGB(QzimageHandle handle, int x, int y, unsigned char* red, unsigned char* green,
                               unsigned char* blue);
QZIMAGE_API int Qzimage_SetRGB(QzimageHandle handle, int x, int y, int red, int green, int blue);
QZIMAGE_API int Qzimage_SetPalette(QzimageHandle handle, int n, const unsigned char* red, const unsigned char* green,
                                   const unsigned char* blue);
QZIMAGE_API int Qzimage_GetPalette(QzimageHandle handle, int* n, unsigned char* red, unsigned char* green,
                                   unsigned char* blue);
QZIMAGE_API int Qzimage_SetGrayPalette(QzimageHandle handle);
QZIMAGE_API int Qzimage_CopyPalette(QzimageHandle target, QzimageHandle source);

/* Drawing and the clipboard */
QZIMAGE_API int Qzimage_Draw(QzimageHandle handle, VortanaDC* dc, int x, int y, int width, int height, int xSrc,
                             int ySrc);
QZIMAGE_API int Qzimage_Stretch(QzimageHandle handle, VortanaDC* dc, int x, int y, int width, int height, int xSrc,
                                int ySrc, int wSrc, int hSrc);
QZIMAGE_API VortanaBitmap* Qzimage_Copy2HBitmap(QzimageHandle handle);
QZIMAGE_API int Qzimage_CopyToClipboard(QzimageHandle handle, VortanaWindow window);

/* Type, quality, description */
QZIMAGE_API int Qzimage_GetImageType(QzimageHandle handle);
QZIMAGE_API int Qzimage_SetQuality(QzimageHandle handle, int quality);
QZIMAGE_API int Qzimage_GetQuality(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetDescription(QzimageHandle handle, char* text1, char* text2);

/* Reading and saving files; type code -1 takes the code from the extension */
QZIMAGE_API int Qzimage_ReadInfo(const char* file, int* width, int* height, int* bitsPerPixel);
QZIMAGE_API int Qzimage_Read(QzimageHandle handle, const char* file, int type);
QZIMAGE_API int Qzimage_ReadPartial(QzimageHandle handle, const char* file, int type, int x0, int y0, int x1, int y1);
QZIMAGE_API int Qzimage_ReadPartialEx(QzimageHandle handle, const char* file, int type, int x0, int y0, int x1,
                                      int y1, int step);
QZIMAGE_API int Qzimage_Save(QzimageHandle handle, const char* file, int type);
/* The largest image, in pixels, that reading a file may create: a file whose
   header claims more fails before any pixel memory is taken. 0 or less
   returns to the default (4 294 967 296 pixels). */
QZIMAGE_API void Qzimage_SetMaxImagePixels(long long pixels);
QZIMAGE_API long long Qzimage_GetMaxImagePixels(void);
/* The HTTP client settings of reads from http:// and https:// addresses: the
   library has its own client, so a program passes on the settings it wants
   its remote images fetched with. Time-outs and the overall deadline in
   milliseconds, the largest body in bytes (0 or less: no deadline, no bound).
   Qzimage_ResetHttpSettings returns to the library's defaults. */
QZIMAGE_API void Qzimage_SetHttpSettings(long connectTimeoutMs, long receiveTimeoutMs, int connectRetries,
                                         long retryBackoffMs, long long maxBodyBytes, long deadlineMs);
QZIMAGE_API void Qzimage_ResetHttpSettings(void);

/* Depth conversions and pixel export */
QZIMAGE_API int Qzimage_Conv24To8(QzimageHandle handle);
QZIMAGE_API int Qzimage_Conv8To24(QzimageHandle handle);
QZIMAGE_API int Qzimage_Conv8To1(QzimageHandle handle);
QZIMAGE_API int Qzimage_Conv1To8(QzimageHandle handle);
QZIMAGE_API int Qzimage_GetImageByte(QzimageHandle handle, unsigned char* buffer, int flag, int outputDepth,
                                     unsigned char* red, unsigned char* green, unsigned char* blue);

/* Codecs: image streams, the JPEG and TIFF strip writers, TIFF to GIF and
 * the row reader of 16-bit four-sample scenes. Writers are opaque pointers;
 * null means failure. */
QZIMAGE_API int Qzimage_StreamMaxSize(QzimageHandle handle);
QZIMAGE_API int Qzimage_Image2Stream(QzimageHandle handle, unsigned char* buffer, int* size, int type, int quality);
QZIMAGE_API int Qzimage_Stream2Image(QzimageHandle handle, int type, const unsigned char* bytes, int count);
QZIMAGE_API void* Qzimage_JPEGOpen(const char* file, int quality, int width, int height, QzimageHandle handle);
QZIMAGE_API int Qzimage_JPEGAppend(void* writer, QzimageHandle handle);
QZIMAGE_API void Qzimage_JPEGClose(void* writer, int finish);
QZIMAGE_API void* Qzimage_TIFFOpen(const char* file, int compression, int width, int height, QzimageHandle handle);
QZIMAGE_API int Qzimage_TIFFAppend(void* writer, QzimageHandle handle);
QZIMAGE_API void Qzimage_TIFFClose(void* writer);
QZIMAGE_API int Qzimage_Tiff2Gif(const char* tiffFile, const char* gifFile);
QZIMAGE_API int Qzimage_QuickBird_Open(const char* file);
QZIMAGE_API int Qzimage_QuickBird_ReadRow(unsigned char* row, const unsigned char* table3, const unsigned char* table2,
                                          const unsigned char* table1);
QZIMAGE_API int Qzimage_QuickBird_Close(void);

/* Georeferenced rasters: where an image keeps its georeference, reading and
 * writing it, mosaics and three-band composition. The side-file buffer holds
 * 260 characters. */
QZIMAGE_API int Qzimage_FileNameGeoref(const char* image, char* sideFile);
QZIMAGE_API int Qzimage_ReadGeoref(const char* image, double* ulx, double* uly, double* cell);
QZIMAGE_API int Qzimage_WriteGeoref(const char* image, double ulx, double uly, double cell);
typedef int (*QzimageMosaicPredicate)(double x, double y);
QZIMAGE_API int Qzimage_Mosaica(QzimageHandle target, QzimageHandle source, double targetUlx, double targetUly,
                                double targetCell, double sourceUlx, double sourceUly, double sourceCell,
                                int transparent, int red, int green, int blue);
QZIMAGE_API int Qzimage_MosaicaWithClipping(QzimageHandle target, QzimageHandle source, double targetUlx,
                                            double targetUly, double targetCell, double sourceUlx, double sourceUly,
                                            double sourceCell, int transparent, int red, int green, int blue,
                                            QzimageMosaicPredicate predicate);
QZIMAGE_API int Qzimage_MosaicaWithMask(QzimageHandle target, QzimageHandle mask, QzimageHandle source,
                                        double targetUlx, double targetUly, double targetCell, double sourceUlx,
                                        double sourceUly, double sourceCell, int transparent, int red, int green,
                                        int blue);
QZIMAGE_API int Qzimage_Read3(QzimageHandle handle, const char* file1, const char* file2, const char* file3,
                              int unused);
QZIMAGE_API int Qzimage_CreateFrom3Bands(QzimageHandle handle, QzimageHandle red, QzimageHandle green,
                                         QzimageHandle blue);
/* The identification written into AIMA headers (one set for the process;
 * the save dialog fills it): coordinate code 1..5, identifier (8 characters
 * reach the header), ISTAT code (11), Belfiore code (5). Null texts give
 * empty ones. The getter fills buffers of 9, 12 and 6 bytes (null: skipped). */
QZIMAGE_API void QzimageAima_SetHeaderSettings(int code, const char* identifier, const char* istat,
                                               const char* belfiore);
QZIMAGE_API void QzimageAima_GetHeaderSettings(int* code, char* identifier, char* istat, char* belfiore);

/* The user-interface side: window capture, the clipboard and message boxes
 * belong to the UI toolkit, which registers these callbacks (a null hook
 * removes them). Without them capture and clipboard calls fail cleanly. */
typedef struct QzimageUiHook {
    void* context;
    /* The whole window, frame included, as a new bitmap (malloc'd, see
     * VortanaBitmapCreate); null when it cannot be captured. */
    VortanaBitmap* (*captureWindow)(void* context, VortanaWindow window);
    /* Puts the bitmap on the clipboard for the window and takes it over;
     * 1, or 0 (the bitmap then stays the caller's). */
    int (*setClipboardBitmap)(void* context, VortanaWindow window, VortanaBitmap* bitmap);
    /* Shows a message; may be null. */
    void (*messageBox)(void* context, const char* text, const char* title);
} QzimageUiHook;

QZIMAGE_API void QzimageUi_SetHook(const QzimageUiHook* hook);

/* ---- Raster processing: sample arrays, terrain kernels, resampling, the
 * affine control-point model, masks, fusion and convolution ---- */

/* Callbacks handed in by callers (plain C calling convention). The mapping
 * turns a destination pixel into source coordinates; the acceptance test
 * answers 0 to leave a pixel to the background; progress gets a percentage. */
typedef void (*MapPixelFn)(double x, double y, double* sourceX, double* sourceY);
typedef int (*AcceptPixelFn)(int x, int y);
typedef void (*ProgressFn)(int percent);

/* Typed sample arrays, rows x columns elements in row-major order. Null when
 * the size is not positive or the memory cannot be had. */
QZIMAGE_API unsigned char* Qzimage_CreateArrayByte(int rows, int columns);
QZIMAGE_API short* Qzimage_CreateArrayShort(int rows, int columns);
QZIMAGE_API int* Qzimage_CreateArrayInt(int rows, int columns);
QZIMAGE_API float* Qzimage_CreateArrayFloat(int rows, int columns);
QZIMAGE_API void Qzimage_DeleteArrayByte(void* array);
QZIMAGE_API void Qzimage_DeleteArrayShort(void* array);
QZIMAGE_API void Qzimage_DeleteArrayInt(void* array);
QZIMAGE_API void Qzimage_DeleteArrayFloat(void* array);

QZIMAGE_API void Qzimage_StatisticsByte(const unsigned char* data, int rows, int columns, int step, double* mean,
                                        double* deviation);
QZIMAGE_API void Qzimage_StatisticsShort(const short* data, int rows, int columns, int step, double* mean,
                                         double* deviation);
QZIMAGE_API void Qzimage_StatisticsInt(const int* data, int rows, int columns, int step, double* mean,
                                       double* deviation);
QZIMAGE_API void Qzimage_StatisticsFloat(const float* data, int rows, int columns, int step, double* mean,
                                         double* deviation);
QZIMAGE_API void Qzimage_StatisticsExByte(const unsigned char* data, int rows, int columns, int step, double* minimum,
                                          double* mean, double* maximum, double* deviation);
QZIMAGE_API void Qzimage_StatisticsExShort(const short* data, int rows, int columns, int step, double* minimum,
                                           double* mean, double* maximum, double* deviation);
QZIMAGE_API void Qzimage_StatisticsExInt(const int* data, int rows, int columns, int step, double* minimum,
                                         double* mean, double* maximum, double* deviation);
QZIMAGE_API void Qzimage_StatisticsExFloat(const float* data, int rows, int columns, int step, double* minimum,
                                           double* mean, double* maximum, double* deviation);
QZIMAGE_API void Qzimage_LinearStretchByte(unsigned char* dst, const unsigned char* src, int rows, int columns,
                                           double k);
QZIMAGE_API void Qzimage_LinearStretchShort(unsigned char* dst, const short* src, int rows, int columns, double k);
QZIMAGE_API void Qzimage_LinearStretchInt(unsigned char* dst, const int* src, int rows, int columns, double k);
QZIMAGE_API void Qzimage_LinearStretchFloat(unsigned char* dst, const float* src, int rows, int columns, double k);
QZIMAGE_API void Qzimage_LinearStretchExByte(unsigned char* dst, const unsigned char* src, int rows, int columns,
                                             double k, double* low, double* high);
QZIMAGE_API void Qzimage_LinearStretchExShort(unsigned char* dst, const short* src, int rows, int columns, double k,
                                              double* low, double* high);
QZIMAGE_API void Qzimage_LinearStretchExInt(unsigned char* dst, const int* src, int rows, int columns, double k,
                                            double* low, double* high);
QZIMAGE_API void Qzimage_LinearStretchExFloat(unsigned char* dst, const float* src, int rows, int columns, double k,
                                              double* low, double* high);

/* Stretch tables (256 bytes a channel) and a palette held by the caller. */
QZIMAGE_API int Qzimage_CalculateStretching(QzimageHandle handle, unsigned char* redTable,
                                            unsigned char* greenTable, unsigned char* blueTable, int step, double k);
QZIMAGE_API int Qzimage_ApplyStretching(QzimageHandle handle, const unsigned char* redTable,
                                        const unsigned char* greenTable, const unsigned char* blueTable);
QZIMAGE_API int Qzimage_Conv24To8_Precalcolata(QzimageHandle handle, const unsigned char* reds,
                                               const unsigned char* greens, const unsigned char* blues, int n);

/* Terrain kernels on elevation arrays; one byte a cell out. */
QZIMAGE_API void Qzimage_HillshadingByte(unsigned char* dst, const unsigned char* dem, int rows, int columns,
                                         double altitude, double azimuth, double zFactor);
QZIMAGE_API void Qzimage_HillshadingShort(unsigned char* dst, const short* dem, int rows, int columns,
                                          double altitude, double azimuth, double zFactor);
QZIMAGE_API void Qzimage_HillshadingInt(unsigned char* dst, const int* dem, int rows, int columns, double altitude,
                                        double azimuth, double zFactor);
QZIMAGE_API void Qzimage_HillshadingFloat(unsigned char* dst, const float* dem, int rows, int columns,
                                          double altitude, double azimuth, double zFactor);
QZIMAGE_API void Qzimage_SlopeByte(unsigned char* dst, const unsigned char* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_SlopeShort(unsigned char* dst, const short* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_SlopeInt(unsigned char* dst, const int* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_SlopeFloat(unsigned char* dst, const float* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_AspectByte(unsigned char* dst, const unsigned char* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_AspectShort(unsigned char* dst, const short* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_AspectInt(unsigned char* dst, const int* dem, int rows, int columns, double factor);
QZIMAGE_API void Qzimage_AspectFloat(unsigned char* dst, const float* dem, int rows, int columns, double factor);
/* Palette: 256 entries of red, green, blue and an unused byte. Output: three
 * bytes a cell, blue, green, red, rows 3 x columns bytes apart. */
QZIMAGE_API void Qzimage_Ipsometry(unsigned char* dst, const unsigned char* classes, const unsigned char* shade,
                                   double weight, int rows, int columns, const unsigned char* palette);

/* Resampling: modes 0 nearest, 1 bilinear, 2 cubic B-spline; 3 to 5 are the
 * same with the key colour protected (ResizeEx). */
QZIMAGE_API int Qzimage_Resize(QzimageHandle dstHandle, int width, int height, QzimageHandle srcHandle, int mode);
QZIMAGE_API int Qzimage_ResizeEx(QzimageHandle dstHandle, int width, int height, QzimageHandle srcHandle, int mode,
                                 int keyRed, int keyGreen, int keyBlue);
QZIMAGE_API int Qzimage_Modify(QzimageHandle dstHandle, QzimageHandle srcHandle, int mode, MapPixelFn mapping,
                               AcceptPixelFn accept, ProgressFn progress, int backRed, int backGreen, int backBlue);

/* The process-wide affine model fitted from control points. */
QZIMAGE_API int Qzimage_AffineReset(void);
QZIMAGE_API int Qzimage_AffineAddControlPoint(double x1, double y1, double x2, double y2);
QZIMAGE_API int Qzimage_AffineCalculate(void);
QZIMAGE_API int Qzimage_AffineApplicaDiretta(double* x, double* y);
QZIMAGE_API int Qzimage_AffineApplicaInversa(double* x, double* y);
QZIMAGE_API int Qzimage_AffineTransform(QzimageHandle dstHandle, QzimageHandle srcHandle, double srcX0, double srcY0,
                                        double srcPixel, double* outX0, double* outY0, double* outPixel, int mode,
                                        ProgressFn progress);
QZIMAGE_API int Qzimage_AffineTransformEx(QzimageHandle dstHandle, int width, int height, double dstX0, double dstY0,
                                          double dstPixel, QzimageHandle srcHandle, double srcX0, double srcY0,
                                          double srcPixel, int mode, ProgressFn progress);
QZIMAGE_API int Qzimage_AffineTransformExBackColor(QzimageHandle dstHandle, int width, int height, double dstX0,
                                                   double dstY0, double dstPixel, QzimageHandle srcHandle,
                                                   double srcX0, double srcY0, double srcPixel, int mode,
                                                   ProgressFn progress, int backRed, int backGreen, int backBlue);

/* Fill, fusion, luminance, masks and 3 x 3 smoothing. */
QZIMAGE_API int Qzimage_Fill(QzimageHandle handle, int red, int green, int blue);
QZIMAGE_API int Qzimage_Fusion(QzimageHandle dstHandle, QzimageHandle srcHandle, int flag, int red, int green,
                               int blue, double opacity);
QZIMAGE_API int Qzimage_FusionEx(QzimageHandle dstHandle, QzimageHandle srcHandle, int flag, int red, int green,
                                 int blue, int tolerance, double opacity);
QZIMAGE_API int Qzimage_Luminance(QzimageHandle handle, int flag, int red, int green, int blue, int offset);
QZIMAGE_API int Qzimage_ApplyMask(QzimageHandle dstHandle, QzimageHandle maskHandle, int invert, int red, int green,
                                  int blue);
QZIMAGE_API void Qzimage_Mask(unsigned char* data, const unsigned char* mask, int rows, int columns, int value);
QZIMAGE_API void Qzimage_Mask24(unsigned char* data, const unsigned char* mask, int rows, int columns, int red,
                                int green, int blue);
QZIMAGE_API void Qzimage_Convolute3x3Byte(unsigned char* dst, const unsigned char* src, int rows, int columns);
QZIMAGE_API void Qzimage_Convolute3x3Short(short* dst, const short* src, int rows, int columns);
QZIMAGE_API void Qzimage_Convolute3x3Int(int* dst, const int* src, int rows, int columns);
QZIMAGE_API void Qzimage_Convolute3x3Float(float* dst, const float* src, int rows, int columns);
/* ---- end of raster processing ---- */

/* --- Raster periphery: ECW host hooks, host messages, the save-as dialog --- */
#include <stdint.h>

/* The ECW drawing's host hooks; each stores its argument and returns it. */
QZIMAGE_API int* Qzimage_SetPtrNumeroVisualizzazione(int* counter);
QZIMAGE_API VortanaWindow Qzimage_SetMainframeHandle(VortanaWindow window);
QZIMAGE_API int Qzimage_ProcessECWMessage(int flag);

/* Where window messages to the host's windows go (the ECW stream messages
 * 0x83F2..0x83F4); null removes the sink. */
typedef void (*QzimageHostMessageFn)(void* context, VortanaWindow window, unsigned int message, intptr_t wParam,
                                     intptr_t lParam);
QZIMAGE_API void QzimageUi_SetHostMessage(QzimageHostMessageFn send, void* context);

/* Save-as dialog: 0 for a bad or empty handle, 2 when cancelled (or when no
 * dialog is registered), otherwise the result of Qzimage_Save with the chosen
 * name and type. fileName is a buffer of at least 260 bytes. */
QZIMAGE_API int Qzimage_DialogSave(QzimageHandle handle, char* fileName, int* type);

/* What the registered dialog gets and gives back. */
typedef struct QzimageSaveDialogRequest {
    char fileName[1024];   /* proposed name in, chosen path out */
    int type;              /* proposed type code in, chosen out */
    int quality;           /* the image's save quality in, the chosen value out */
    int bitsPerPixel;      /* of the image */
    int fromSid;           /* the image's current file has the extension "sid" */
    int fromEcw;           /* ... "ecw" */
    int referenceSystem;   /* 1..5: the AIMA header settings (QzimageAima_...) */
    char identifier[256];
    char istatCode[256];
    char belfioreCode[256];
} QzimageSaveDialogRequest;
/* Runs the dialog modally: 1 when accepted, 0 when cancelled. */
typedef int (*QzimageSaveDialogFn)(void* context, QzimageSaveDialogRequest* request);
QZIMAGE_API void QzimageUi_SetSaveDialog(QzimageSaveDialogFn run, void* context);
/* ---- end of raster periphery ---- */

#endif /* QZIMAGE_H */
