/* The web map client library: single commands sent to a web GIS server over
 * HTTP, each writing the server's answer to a file the caller names.
 *
 * Every request carries the server ("host" or "host:port"), the project path
 * on the server, the user and the password. Results are 1 for success and 0
 * for failure unless a function says otherwise; on failure the code (29001
 * bad address, 29002 connection or request failed, 29003 output file not
 * writable) goes through the error pointer when it is not null, and the
 * output file is left as it was.
 *
 * Values are placed in the request as given: callers escape what the server
 * must receive escaped. Only what would change the request itself is
 * percent-encoded on the way (blanks, control bytes, '&' and '#' in any value,
 * '?' in the project path), so such a value reaches the server whole.
 *
 * Text answers are written with LF line ends. Plain C linkage; the functions
 * keep no state and may be called from several threads at once. */
#ifndef QZWEBCLI_H
#define QZWEBCLI_H

#include <stdint.h>

#define QZWEBCLI_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the text of a string-table entry (29001..29008) into text, which
 * must hold 64 bytes; 0 and text untouched for an unknown code. */
QZWEBCLI_API int32_t QzwebCli_ErrorString(uint32_t code, char* text);

/* QzwebCli_ProjectList with refresh 1 and no error pointer. */
QZWEBCLI_API int32_t QzwebCli_ProjectListVB(const char* file, const char* server, const char* user,
                                            const char* password);
/* QzwebCli_ProjectDrawAll of every theme with no-cache set: -1 on failure,
 * else 0 for a GIF, 1 for a JPEG picture, or height when the answer named
 * neither type. */
QZWEBCLI_API int32_t QzwebCli_ProjectDrawAllVB(const char* file, const char* server, const char* project,
                                               const char* user, const char* password, int32_t width,
                                               int32_t height);

/* The first answer line of "sess_open" as a number; -1 when the request
 * fails or the answer is empty. */
QZWEBCLI_API int32_t QzwebCli_SessionOpen(const char* server);
QZWEBCLI_API void QzwebCli_SessionClose(const char* server, int32_t sessionId);

QZWEBCLI_API int32_t QzwebCli_ProjectList(const char* file, const char* server, const char* user,
                                          const char* password, int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_ThemeList(const char* file, const char* server, const char* project,
                                        const char* user, const char* password, int32_t refresh,
                                        uint32_t* error);

/* Pictures: pictureType receives 0 for "image/gif", 1 for "image/jpeg" and
 * is left alone for any other or no content type. A null or empty show list
 * asks for every theme. noCache makes the address unique for caches. */
QZWEBCLI_API int32_t QzwebCli_ProjectDraw(const char* file, const char* server, const char* project,
                                          const char* user, const char* password, int32_t raster,
                                          int32_t vector, int32_t width, int32_t height, double xmin,
                                          double ymin, double xmax, double ymax, const char* show,
                                          int32_t noCache, uint32_t* error, uint32_t* pictureType);
QZWEBCLI_API int32_t QzwebCli_ProjectDrawAll(const char* file, const char* server, const char* project,
                                             const char* user, const char* password, int32_t width,
                                             int32_t height, const char* show, int32_t noCache,
                                             uint32_t* error, uint32_t* pictureType);
/* The three integers and the unsigned value after width are the server's
 * business and are not sent. */
QZWEBCLI_API int32_t QzwebCli_LegendDraw(const char* file, const char* server, const char* project,
                                         const char* user, const char* password, int32_t width,
                                         int32_t unused1, int32_t unused2, int32_t unused3, uint32_t unused4,
                                         int32_t itemHeight, const char* show, int32_t refresh,
                                         uint32_t* error);

/* Identify, tool tips and edit at the point (x, y) of the view of width x
 * height pixels over the given extent. */
QZWEBCLI_API int32_t QzwebCli_Identify(const char* file, const char* server, const char* project,
                                       const char* user, const char* password, double x, double y,
                                       int32_t width, int32_t height, double xmin, double ymin, double xmax,
                                       double ymax, const char* show, int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_Tooltips(const char* file, const char* server, const char* project,
                                       const char* user, const char* password, double x, double y,
                                       int32_t width, int32_t height, double xmin, double ymin, double xmax,
                                       double ymax, const char* show, int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureEdit(const char* file, const char* server, const char* project,
                                          const char* user, const char* password, double x, double y,
                                          int32_t width, int32_t height, double xmin, double ymin, double xmax,
                                          double ymax, const char* show, int32_t refresh, uint32_t* error);

QZWEBCLI_API int32_t QzwebCli_ProjectExtents(const char* file, const char* server, const char* project,
                                             const char* user, const char* password, int32_t width,
                                             int32_t height, int32_t refresh, uint32_t* error);
/* attributeChars holds attributeCount names one after another, the i-th
 * attributeLengths[i] characters long. */
QZWEBCLI_API int32_t QzwebCli_FeatureFind(const char* file, const char* server, const char* project,
                                          const char* user, const char* password, const char* value,
                                          const char* theme, const char* feature, const char* attributeChars,
                                          const int32_t* attributeLengths, int32_t attributeCount,
                                          int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureExtent(const char* file, const char* server, const char* project,
                                            const char* user, const char* password, const char* theme,
                                            const char* feature, int32_t featureIndex, int32_t refresh,
                                            uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureAdd(const char* file, const char* server, const char* project,
                                         const char* user, const char* password, const char* theme,
                                         const char* feature, int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureDel(const char* file, const char* server, const char* project,
                                         const char* user, const char* password, const char* theme,
                                         const char* feature, int32_t featureId, int32_t refresh,
                                         uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureAttributeChange(const char* file, const char* server, const char* project,
                                                     const char* user, const char* password, int32_t lock,
                                                     int32_t attributeNumber, const char* value, int32_t refresh,
                                                     uint32_t* error);
/* conum carries the caller's second integer. */
QZWEBCLI_API int32_t QzwebCli_FeatureCoordChange(const char* file, const char* server, const char* project,
                                                 const char* user, const char* password, int32_t lock,
                                                 int32_t coordNumber, double x, double y, const char* operation,
                                                 int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_GetEditTheme(const char* file, const char* server, const char* project,
                                           const char* user, const char* password, int32_t refresh,
                                           uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_FeatureCommit(const char* file, const char* server, const char* project,
                                            const char* user, const char* password, int32_t lock, int32_t save,
                                            int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_AutoIndex(const char* file, const char* server, int32_t refresh, uint32_t* error);
QZWEBCLI_API int32_t QzwebCli_CoordsConvert(const char* file, const char* server, const char* project,
                                            const char* user, const char* password, const char* inputSystem,
                                            const char* outputSystem, double x, double y, int32_t refresh,
                                            uint32_t* error);
/* The project's extent into the four doubles: 1 when the request succeeded
 * and the answer held four lines; otherwise 0 and the outputs untouched. */
QZWEBCLI_API int32_t QzwebCli_ReadProjectExtents(const char* server, const char* project, const char* user,
                                                 const char* password, int32_t width, int32_t height,
                                                 double* xmin, double* ymin, double* xmax, double* ymax);

/* ---- The session-based map API ------------------------------------------
 * One process-wide state: the connection (user, password, server, port 80 at
 * first), the server session, the work project and its themes with their
 * visibility, the picture size (1000 x 1000 at first) and extent, the
 * command lists run before and after each drawing, an external table link
 * and the last identify. Meant for one caller thread at a time.
 *
 * Results: 1 (or an id) for success, 0 or -1 for failure with the reason in
 * the last error text. Every call that talks to a project fails with
 * "Nessun progetto selezionato." and sends nothing until a work project is
 * set. Feature types: 1 arcs, 2 polygons, any other value points.
 *
 * The calls that fill a caller buffer trust the caller for its room; each
 * has a twin ending in "Sized" that takes the buffer's size after it. A text
 * that does not fit is cut to size - 1 bytes and terminated, and the twin
 * returns 0 with the last error "Buffer insufficiente." (the reading of the
 * last error itself leaves it as it was). */

QZWEBCLI_API int32_t Tellumo_ReadLastError(char* text);
QZWEBCLI_API int32_t Tellumo_SetConnection(const char* user, const char* password, const char* server, int32_t port);
QZWEBCLI_API int32_t Tellumo_CloseConnection(void);
QZWEBCLI_API int32_t Tellumo_SetViewport(int32_t width, int32_t height);
QZWEBCLI_API int32_t Tellumo_GetProjects(char* names);
QZWEBCLI_API int32_t Tellumo_SetWorkProject(const char* project);
QZWEBCLI_API int32_t Tellumo_GetProjectExtents(char* extents);

QZWEBCLI_API int32_t Tellumo_ReadThemesInfo(void);
QZWEBCLI_API int32_t Tellumo_GetThemes(char* names);
QZWEBCLI_API int32_t Tellumo_GetThemeLongName(int32_t theme, char* name);
QZWEBCLI_API int32_t Tellumo_IsPointsInTheme(int32_t theme);
QZWEBCLI_API int32_t Tellumo_IsArcsInTheme(int32_t theme);
QZWEBCLI_API int32_t Tellumo_IsPolygonsInTheme(int32_t theme);
/* Points, arcs and polygons values one after another ("%u%u%u"). */
QZWEBCLI_API int32_t Tellumo_GetThemeType(int32_t theme, char* type);
QZWEBCLI_API int32_t Tellumo_SetThemeVisible(int32_t theme, uint32_t value);
QZWEBCLI_API uint32_t Tellumo_GetThemeVisible(int32_t theme);
QZWEBCLI_API int32_t Tellumo_QueryPermissionOnTheme(int32_t theme, uint32_t mask);

/* Writes the picture beside file with the extension the answer's type asks
 * (gif or jpg) and its world file (gfw or jgw). */
QZWEBCLI_API int32_t Tellumo_DrawProject(double xmin, double ymin, double xmax, double ymax, const char* file);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityIDByClick(int32_t theme, int32_t featureType, double tolerance, double x,
                                                     double y);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityGeometryByClick(int32_t theme, int32_t featureType, double tolerance,
                                                           double x, double y, char* geometry);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityGeometryByVelkID(int32_t theme, int32_t featureType, int32_t featureId,
                                                            char* geometry);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityReadAttributes(char* names, char* values);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityIDByField(int32_t theme, int32_t featureType, const char* query, char* ids);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityIDByPolygon(int32_t theme, int32_t featureType, const char* polygon,
                                                       char* ids);
/* Always 0: success shows as an empty last error. */
QZWEBCLI_API int32_t Tellumo_GetFeatureViewScale(int32_t theme, int32_t featureType, char* scale);

QZWEBCLI_API int32_t Tellumo_BeforeDrawReset(void);
QZWEBCLI_API int32_t Tellumo_AfterDrawReset(void);
QZWEBCLI_API int32_t Tellumo_BeforeDrawAddCommand(const char* command);
QZWEBCLI_API int32_t Tellumo_AfterDrawAddCommand(const char* command);
QZWEBCLI_API int32_t Tellumo_BeforeDrawAfterDrawUpdate(void);
QZWEBCLI_API int32_t Tellumo_SetExternalLink(int32_t theme, int32_t featureType, const char* link1, const char* link2,
                                             const char* link3, const char* link4, int32_t readWrite);
QZWEBCLI_API int32_t Tellumo_RemoveExternalLink(void);

QZWEBCLI_API int32_t Tellumo_ChangeAttrib(int32_t theme, int32_t featureType, int32_t featureId, const char* name,
                                          const char* value);
QZWEBCLI_API int32_t Tellumo_DeleteGeometry(int32_t theme, int32_t featureType, int32_t featureId);
QZWEBCLI_API int32_t Tellumo_InsertNewEntity(int32_t theme, int32_t featureType, const char* value,
                                             const char* coordinates);
QZWEBCLI_API int32_t Tellumo_ChangeGeometry(int32_t theme, int32_t featureType, int32_t featureId,
                                            const char* coordinates);
QZWEBCLI_API int32_t Tellumo_LockFeature(int32_t theme, int32_t featureType, int32_t featureId);
QZWEBCLI_API int32_t Tellumo_LockCancel(int32_t lock);
QZWEBCLI_API int32_t Tellumo_LockCommit(int32_t lock);
QZWEBCLI_API int32_t Tellumo_LockChangeAttrib(int32_t lock, const char* name, const char* value);
QZWEBCLI_API int32_t Tellumo_LockChangeGeometry(int32_t lock, const char* coordinates);
QZWEBCLI_API int32_t Tellumo_SelectionReset(void);
QZWEBCLI_API int32_t Tellumo_SelectionAddCommand(const char* selection);
QZWEBCLI_API int32_t Tellumo_SelectionRequest(const char* request, char* answer);

/* The sized twins. */
QZWEBCLI_API int32_t Tellumo_ReadLastErrorSized(char* text, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetProjectsSized(char* names, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetProjectExtentsSized(char* extents, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetThemesSized(char* names, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetThemeLongNameSized(int32_t theme, char* name, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetThemeTypeSized(int32_t theme, char* type, int32_t size);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityGeometryByClickSized(int32_t theme, int32_t featureType, double tolerance,
                                                                double x, double y, char* geometry, int32_t size);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityGeometryByVelkIDSized(int32_t theme, int32_t featureType,
                                                                 int32_t featureId, char* geometry, int32_t size);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityReadAttributesSized(char* names, int32_t namesSize, char* values,
                                                               int32_t valuesSize);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityIDByFieldSized(int32_t theme, int32_t featureType, const char* query,
                                                          char* ids, int32_t size);
QZWEBCLI_API int32_t Tellumo_IdentifyEntityIDByPolygonSized(int32_t theme, int32_t featureType, const char* polygon,
                                                            char* ids, int32_t size);
QZWEBCLI_API int32_t Tellumo_GetFeatureViewScaleSized(int32_t theme, int32_t featureType, char* scale, int32_t size);
QZWEBCLI_API int32_t Tellumo_SelectionRequestSized(const char* request, char* answer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
