// Process-wide pieces of the client library: hooks, the clock of the waits.
#pragma once

#include <string>

#include "PLXcli2.h"

namespace plxcli {

enum : unsigned { MB_OK_ = 0, MB_YESNO_ = 4 };
enum : int { IDYES_ = 6, IDNO_ = 7 };

int MessageBox(const char* text, unsigned type, int defaultAnswer);
// false when the host reports that it is quitting.
bool PumpHostEvents();
void NotifyShowText(long index, const std::string& text);
double Seconds();  // monotonic

}  // namespace plxcli
