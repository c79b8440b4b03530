// How much of a server's reply the catalogues read. Every catalogue reply is
// held whole in memory and turned into tree items, so each kind has a bound
// on its bytes and on its entries; a reply past them fails with a clear
// error instead of filling the machine's memory. The defaults are far above
// what real servers publish; a user with a larger catalogue raises them in
// section [Limits] of "Pindra.ini" in the profile folder (sizes in
// megabytes, counts as plain numbers; 0 or less, or not a number: the
// default).
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "Collections.h"

struct CatalogueLimits {
    // A theme-list record is five short lines (about 250 bytes with the
    // geographic extent); servers publish tens to a few thousand themes, so
    // 16 MB and 100,000 themes are never met by a real list.
    int64_t themeListBytes = int64_t(16) << 20;
    long themes = 100000;
    // A map list ("Maps.map") and a map's or layer's description file are a
    // few lines per entry: 4 MB holds over 100,000 entries.
    int64_t mapFileBytes = int64_t(4) << 20;
    // Whether a layer's archive is there needs its first bytes only.
    int64_t probeBytes = 4096;
    // Capabilities documents of large national catalogues stay within a few
    // megabytes and tens of thousands of layers.
    int64_t capabilitiesBytes = int64_t(64) << 20;
    long capabilitiesLayers = 100000;
};

// The limits of the profile's "Pindra.ini" (read at each call: a change
// counts from the next connection).
CatalogueLimits ReadCatalogueLimits();
std::string CatalogueLimitsFile();
