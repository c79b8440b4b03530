// The viewer's string table: the Italian texts it reports, by number.
#pragma once

// The text of that number; "" for a number the table does not hold.
const char* ViewerString(int id);

enum ViewerStringId {
    IDS_PBUFFER_EXTENSIONS = 203,
    IDS_PBUFFER_NO_CONTEXT = 204,
    IDS_PBUFFER_NO_PIXELFORMAT = 205,
    IDS_PBUFFER_SIZE = 206,
    IDS_EXPORT_PROGRESS = 207,
    IDS_CANNOT_LOAD_THEME = 214,
    IDS_CANNOT_CONNECT_THEME = 215,
    IDS_MISSING_EXTENSION = 216,
    IDS_CANNOT_LOAD_FILE = 219,
    IDS_MOVIE_PROGRESS = 230,
};
