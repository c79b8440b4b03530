// What the tile loaders share: the download rule, the hidden map-control
// instance a texture loader decodes with, picture decoding into texture
// rows, and the texture georeferences of a tile's ancestors.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "Collections.h"

using BOOL = int;

class CServer;
class CThread;
class CModel;
class CTextureDrape;
class IDispatch;
class COleVariant;
using HRESULT = int32_t;
using DISPID = int32_t;

// Creation places of the hidden map-control instances the texture loaders
// use, one per tile level so the three texture threads never share one.
constexpr int kFotrixOrdinalBase = 9;
constexpr int kFotrixOrdinalTS3 = 8;
constexpr int kFotrixOrdinalTS4 = 7;

// A download counts only when the server answered TRUE with at least one
// byte; otherwise the array is left empty.
bool LoaderDownload(CThread* thread, CServer* server, const CString& relativePath, CByteArray& out);

// The hidden map-control instance at the given place of the viewer control
// the server connection points to; null without a control or instance.
IDispatch* LoaderFotrix(CServer* server, int ordinal);

// A map-control call's answer counts as TRUE: the call succeeded and gave a
// true Boolean or a non-zero number.
bool MapControlAnswerTrue(HRESULT hr, const COleVariant& result);
// A map-control property as a number; 0 when it cannot be read.
long MapControlLongProperty(IDispatch* control, DISPID id);

// Decodes picture bytes through a map-control instance: a JPEG is handed
// over with its byte count negated and gives red, green, blue; a ".bin"
// code-stream with its true count gives blue, green, red and one more byte,
// of which red, green, blue are taken. The rows are flipped (axis 1) so the
// first row is the picture's bottom, as OpenGL's first texture row. The
// image is closed on every path. False (rgb empty) when the instance is
// missing, refuses the bytes or gives no pixels.
bool DecodeLoaderPicture(IDispatch* fotrix, const CByteArray& bytes, bool bin, std::vector<uint8_t>& rgb,
                         int& width, int& height);

// A texture buffer of raw RGB rows: the level form (16-byte header), or the
// level-0 form with the given level count (24-byte header, kind 3).
BOOL BuildLoaderTextureBuffer(const std::vector<uint8_t>& rgb, int width, int height, int levelZeroCount,
                              CByteArray& out);

// The super-model tile's texture georeference of the model (zeros and false
// when the model has none).
bool SuperModelGeoref(const CModel* model, double georef[4]);

// The drape holds its levels in the pixel kind the form does not deliver
// (S3TC for the picture forms, raw rows for the zipped form).
bool DrapeHoldsOtherKind(const CTextureDrape& drape, int form);
// The texture in OpenGL has fewer pixels than the refetch limit.
bool DrapeSmallInOpenGl(const CTextureDrape& drape);
