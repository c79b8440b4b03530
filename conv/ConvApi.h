// The C++ classes the dialog library shares with the conversion library are
// exported from it, so that both work on one catalogue and one engine.
#pragma once

#define QZCONV_CXX __attribute__((visibility("default")))
