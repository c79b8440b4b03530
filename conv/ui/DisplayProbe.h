// The display an application can be made on, probed beforehand: Qt ends
// the whole process when the platform it is given cannot be opened.
#pragma once

#include <string>

namespace qzconvui {

// Answers false when no display answers. Otherwise platform names the one
// to pass to the application ("-platform"), or is empty when Qt is to follow
// QT_QPA_PLATFORM itself (a list, tried in order; platforms that need no
// connection, such as offscreen, always answer).
bool ChoosePlatform(std::string& platform);

}  // namespace qzconvui
