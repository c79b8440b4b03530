// Names written into SQL and criteria texts.
#pragma once

#include "CString.h"

// The name between square brackets, each "]" in it doubled, so that it stays
// one name whatever it holds.
CString BracketName(const CString& name);
