// What code with no window of its own (a control drawing on a viewer's
// worker thread) has to tell the user. The program's interface installs the
// process's one sink, which takes each notice to its own thread and shows
// it. A notice is given once per key for the life of the process: a layer
// that cannot be drawn says so once, not at every tile.
#pragma once

#include <functional>
#include <string>

#include "Dispatch.h"  // VORTANA_COM_API

namespace vortana::com {

// Called on the thread that raised the notice, never twice at once; it
// should only queue the text. An empty function removes the sink: once
// SetUserNoticeSink returns, the old sink is not called again.
using UserNoticeSink = std::function<void(const std::string& text)>;
// Installing a sink hands it the notices raised while there was none.
VORTANA_COM_API void SetUserNoticeSink(UserNoticeSink sink);
// True when the key is new this session (the notice is given or kept for
// the next sink); false when it was already given.
VORTANA_COM_API bool NotifyUserOnce(const std::string& key, const std::string& text);

}  // namespace vortana::com
