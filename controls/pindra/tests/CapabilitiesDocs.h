// Capabilities documents written by the tests.
#pragma once

#include <string>

#include "Collections.h"

// A version 1.1.1 document whose Capability holds `layers` (XML text),
// with a declaration that has an internal subset spread over lines.
inline std::string CapabilitiesDoc(const std::string& layers)
{
    // The first > after DOCTYPE closes the ELEMENT line, so a reader that ends the declaration
    // there is left in the middle of the subset. The one inside the comment sets the same trap.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<!DOCTYPE WMT_MS_Capabilities SYSTEM \"http://example.invalid/capabilities_1_1_1.dtd\"\r\n"
           " [\r\n"
           " <!ELEMENT VendorSpecificCapabilities EMPTY>\r\n"
           " <!-- a > inside a comment -->\r\n"
           " ]>\r\n"
           "<WMT_MS_Capabilities version=\"1.1.1\">\r\n"
           "  <Service><Name>OGC:WMS</Name><Title>Prova</Title></Service>\r\n"
           "  <Capability>\r\n"
           "    <Request/>\r\n" +
           layers +
           "  </Capability>\r\n"
           "</WMT_MS_Capabilities>\r\n";
}

// An empty name or title leaves its element out. The inner text goes in after SRS, so nested
// layers and styles can be passed ready made. Nothing is escaped: & or < must arrive already as
// XML.
inline std::string LayerXml(const std::string& name, const std::string& title, const std::string& inner = "")
{
    std::string s = "<Layer queryable=\"1\">";
    if (!name.empty()) s += "<Name>" + name + "</Name>";
    if (!title.empty()) s += "<Title>" + title + "</Title>";
    return s + "<SRS>EPSG:4326</SRS>" + inner + "</Layer>\n";
}

inline std::string StyleXml(const std::string& name, const std::string& title)
{
    return "<Style><Name>" + name + "</Name><Title>" + title + "</Title></Style>";
}

// Copies the characters with no terminating NUL, so the array's size is the text's length.
inline CByteArray Bytes(const std::string& s)
{
    CByteArray b;
    b.vec().assign(s.begin(), s.end());
    return b;
}
