// The flat interface of the coordinate conversion library: the catalogue,
// coordinate systems and conversions as integer handles.
#pragma once

// Declares the library's exported functions with C linkage, so C and C++ callers bind to the same
// unmangled names. Systems and conversions are reached through plain int handles: a caller creates
// a system, fills it by a Setup call or field by field, attaches it to a conversion by handle or
// by ID, and converts points through that conversion. Since handles, IDs and status codes are all
// int, the compiler cannot catch one passed for another. The macro keeps these symbols visible
// even when the library is built with hidden visibility.
#define QZCONV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Texts copied by the exports without a length are cut at this many
// characters (the callers' buffers hold 8192 bytes); the ...Sized variants
// take the buffer's size instead.
#define QZCONV_LEGACY_TEXT_MAX 8191

// The explicit void matters to C callers, for whom empty parentheses may leave the arguments
// unchecked.
QZCONV_API int Qzconv_Init(void);
QZCONV_API int Qzconv_InitEx(const char* databasePath, const char* password);

QZCONV_API int Qzconv_CustomSystem_New(void);
QZCONV_API int Qzconv_CustomSystem_Delete(int h);
QZCONV_API int Qzconv_CustomSystem_SetupGEO(int h, int datum);
// The hemisphere is a separate argument here, while the engine carries south as a negative zone.
QZCONV_API int Qzconv_CustomSystem_SetupUTM(int h, int zone, int north, int datum);
// Each angle is split over three arguments with whole degrees first. An int has no minus zero, so
// the degrees argument alone cannot show the sign of an angle between -1 and 0 degrees.
QZCONV_API int Qzconv_CustomSystem_SetupLAMBERTCC_gps(int h, int p1d, int p1m, double p1s, int p2d, int p2m, double p2s,
                                                      int cmd, int cmm, double cms, int lod, int lom, double los,
                                                      double falseEasting, double falseNorthing, int datum);
// Takes one double per angle where the _gps form takes three arguments; the order of the
// quantities is the same.
QZCONV_API int Qzconv_CustomSystem_SetupLAMBERTCC_dd(int h, double parallel1, double parallel2, double centralMeridian,
                                                     double originLatitude, double falseEasting, double falseNorthing,
                                                     int datum);
// Scale comes first, ahead of the angles; a misplaced double would compile without complaint.
QZCONV_API int Qzconv_CustomSystem_SetupTM_gps(int h, double scale, int cmd, int cmm, double cms, int lod, int lom,
                                               double los, double falseEasting, double falseNorthing, int datum);
QZCONV_API int Qzconv_CustomSystem_SetupTM_dd(int h, double scale, double centralMeridian, double originLatitude,
                                              double falseEasting, double falseNorthing, int datum);
QZCONV_API int Qzconv_CustomSystem_SetupEXISTING(int h, int id);
QZCONV_API int Qzconv_CustomSystem_SetID(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetFamilyID(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetProjectionID(int h, int v);
// In the engine a negative UTM zone means south: -33 has its central meridian at 6 * 33 - 183 = 15
// degrees and a false northing of 10000000.
QZCONV_API int Qzconv_CustomSystem_SetZone(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetSpheroidID(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetDatumID(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetUnitID(int h, int v);
QZCONV_API int Qzconv_CustomSystem_SetName(int h, const char* text);
QZCONV_API int Qzconv_CustomSystem_SetShortName(int h, const char* text);
QZCONV_API int Qzconv_CustomSystem_SetNote(int h, const char* text);
// The engine works with fifteen parameters a side, numbered from 0, and reads the angles among
// them as packed DDDMMMSSS.SS.
QZCONV_API int Qzconv_CustomSystem_SetPar(int h, int index, double value);
QZCONV_API int Qzconv_CustomSystem_GetID(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetFamilyID(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetProjectionID(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetZone(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetSpheroidID(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetDatumID(int h, int* out);
QZCONV_API int Qzconv_CustomSystem_GetUnitID(int h, int* out);
// Nothing in the call tells the buffer's size, so it must have room for 8191 characters and the
// terminator.
QZCONV_API int Qzconv_CustomSystem_GetName(int h, char* buffer);
QZCONV_API int Qzconv_CustomSystem_GetShortName(int h, char* buffer);
QZCONV_API int Qzconv_CustomSystem_GetNote(int h, char* buffer);
QZCONV_API int Qzconv_CustomSystem_GetNameSized(int h, char* buffer, int size);
QZCONV_API int Qzconv_CustomSystem_GetShortNameSized(int h, char* buffer, int size);
QZCONV_API int Qzconv_CustomSystem_GetNoteSized(int h, char* buffer, int size);
QZCONV_API int Qzconv_CustomSystem_GetPar(int h, int index, double* out);
QZCONV_API int Qzconv_CustomSystem_Write(int h, const char* path);
QZCONV_API int Qzconv_CustomSystem_Read(int h, const char* path);
QZCONV_API int Qzconv_CustomSystem_Describe(int h, char* buffer);
QZCONV_API int Qzconv_CustomSystem_DescribeSized(int h, char* buffer, int size);

QZCONV_API int Qzconv_Conversion_New(void);
QZCONV_API int Qzconv_Conversion_Delete(int h);
QZCONV_API int Qzconv_Conversion_SetInputCustomSystem(int h, int system);
QZCONV_API int Qzconv_Conversion_SetOutputCustomSystem(int h, int system);
// Expects a system's ID, not the handle that SetInputCustomSystem takes.
QZCONV_API int Qzconv_Conversion_SetInputSystemID(int h, int id);
QZCONV_API int Qzconv_Conversion_SetOutputSystemID(int h, int id);
// The system argument is passed by value, so it cannot bring back a new handle; the caller names a
// system it already holds.
QZCONV_API int Qzconv_Conversion_GetInputSystem(int h, int system);
QZCONV_API int Qzconv_Conversion_GetOutputSystem(int h, int system);
// Engine state is shared by the whole process, and a conversion that was not the last to run must
// initialise it again. Converting all points of one conversion together avoids repeating that
// setup for each point.
QZCONV_API int Qzconv_Conversion_Convert(int h, double* x, double* y, char* report, char* error);
// Each size belongs to the buffer just before it; the two may differ.
QZCONV_API int Qzconv_Conversion_ConvertSized(int h, double* x, double* y, char* report, int reportSize, char* error,
                                              int errorSize);
QZCONV_API int Qzconv_Conversion_Describe(int h, char* buffer);
QZCONV_API int Qzconv_Conversion_DescribeSized(int h, char* buffer, int size);
QZCONV_API int Qzconv_Conversion_Write(int h, const char* path);
QZCONV_API int Qzconv_Conversion_Read(int h, const char* path);

// Returns the angle itself, which leaves no room for a status code.
QZCONV_API double Qzconv_gps2dd(int degrees, int minutes, double seconds);

// The ADO functions take no handle, so their settings are not tied to one system or conversion.
QZCONV_API void ADO_DisableDumpError(void);
QZCONV_API void ADO_EnableDumpError(void);
QZCONV_API int ADO_GetDisabledDumpError(void);
QZCONV_API void ADO_SetShowMessageToLog(int show);
QZCONV_API int ADO_GetShowMessageToLog(void);
QZCONV_API void ADO_SetExceptionComment(const char* comment);

#ifdef __cplusplus
}
#endif
