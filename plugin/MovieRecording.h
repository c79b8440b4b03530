// Saving the view with the logo stamped in, and recording movies of the
// flight: the logo pictures, and the hooks through which tests and headless
// runs answer the save dialog and the movie dialog.
#pragma once

#include <functional>

#include "CString.h"
#include "FileUtils.h"
#include "PluginApi.h"

class CDlgMovie;

namespace plugin {

// The logo pictures (resources of type "MOVIE"): the large one for views and
// wide movies, the small one for movies up to 500 pixels wide.
constexpr int kLogoLarge = 316;
constexpr int kLogoSmall = 317;
constexpr int kMovieWatchTimer = 1102;
constexpr int kMovieWatchPeriodMs = 5000;
PLUGIN_API int MovieLogoFor(int frameWidth);

// Writes the logo into a new temporary "MOV" file of the private temporary
// folder; its path (empty on failure) and the logo's size.
PLUGIN_API CString ExtractLogo(int logo, int* width, int* height);

// Lays the logo into the picture file at path, bottom-right, its black
// pixels left out, and saves the picture over the file as a bitmap. The
// temporary logo file is gone afterwards. FALSE when a picture cannot be
// read or the result cannot be written (the file is then left as it was).
PLUGIN_API BOOL StampLogoIntoFile(int logo, const char* path);

// Makes the movie overlay: a black picture of width x height with the logo
// file laid into its bottom-right corner, saved over the logo file itself.
PLUGIN_API BOOL MakeMovieOverlay(const char* logoFile, int width, int height);

// The save dialog of the view: answers false on cancel. Unset: the file
// dialog of the control.
using SaveViewChooser = std::function<bool(const CString& initial, CString& chosen)>;
PLUGIN_API void SetSaveViewChooser(SaveViewChooser chooser);
// Runs the movie dialog in place of its modal loop (QDialog result).
using MovieDialogRunner = std::function<int(CDlgMovie&)>;
PLUGIN_API void SetMovieDialogRunner(MovieDialogRunner runner);

}  // namespace plugin
