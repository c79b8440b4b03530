// Helpers of the WMS catalogue: the capabilities request of an address, and
// the reply made ready for the XML parser.
#pragma once

#include <cstdint>
#include <string>

#include "CString.h"
#include "Collections.h"

// The address as stored ("?" or "&" appended as needed) and the request.
CString CompleteWmsAddress(const CString& serverUrl);
CString WmsCapabilitiesRequest(const CString& completedAddress);

// The reply cut into lines at line feeds, each trimmed of white space and
// ended by a line feed; a document type declaration that starts a line is
// removed up to its closing ">" (internal subset, comments and quoted texts
// included), and whatever follows it on its last line is kept.
std::string PrepareCapabilitiesText(const CByteArray& reply);

// Deepest nesting of Layer elements that is read; deeper documents fail as
// a reply that does not parse.
constexpr int kMaxWmsLayerDepth = 500;

// Largest capabilities reply read: the whole document is held in memory and
// parsed at once, and a server that sends without end must not exhaust it.
// Real catalogues of many thousands of layers stay well below.
// The default of the catalogue limits (CatalogueLimits.h), which a user can
// raise.
constexpr int64_t kMaxWmsCapabilitiesBytes = int64_t(64) << 20;

// Layer elements opened in the reply ("<Layer" followed by a blank, "/" or
// ">", in any case), counted without parsing it.
size_t CountLayerTags(const CByteArray& reply);
