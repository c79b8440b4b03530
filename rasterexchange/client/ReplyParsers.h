// Parsers and formatters of the client's wire texts: theme records, reply
// headers, extent and theme-list bodies, query fields and file types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PLXcli2.h"

namespace plxcli {

// Numbers in the C form whatever the process locale: how many of n were read.
int ScanNumbers(const std::string& text, double* out, int n);
bool ScanLong(const std::string& text, long* out);
// "%.16f" in the C form.
std::string Fixed16(double v);
bool EqualNoCase(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);

// Theme record lines and the theme name of an expression.
std::vector<std::string> RecordLines(const std::string& record);
std::string ExpressionThemeName(const std::string& expression);
// Image type code of a target file by its extension; an unknown extension
// gives 4 and the name with ".tif" in place of its extension.
long FileTypeFor(std::string& file);
// Percent-encodes every byte but the unreserved ones (the field in the
// peer's code page first); false when the field holds a ",".
bool EncodeQueryField(const std::string& field, std::string& out);
// Header map of a reply: keys exact, value up to any second ":".
void ParseReplyHeaders(const std::string& raw, std::map<std::string, std::string>& headers);
// Reads the PLX headers into the block; the transport type (-1 when missing).
long ReadImageHeaders(const std::map<std::string, std::string>& headers, PLXcli2LastImage& block, std::string& error);
// The extent reply: true when the first line is 1 and four numbers follow.
bool ParseExtentReply(const std::vector<uint8_t>& body, double* xmin, double* ymin, double* xmax, double* ymax);
// Theme records of a theme-list body: five lines each, each line with "\n".
std::vector<std::string> ParseThemeListBody(const std::vector<uint8_t>& body);

// Largest theme-list body read over HTTP: a record is five short lines
// (about 250 bytes) and servers publish tens to a few thousand themes, so no
// real list reaches 16 MB. A user with a larger one sets MaxThemeListMB of
// section [Limits] of "PLXcli2.ini" in the profile folder.
int64_t ThemeListBound();
std::string ThemeListBoundFile();
// Largest picture reply of width x height pixels: the uncompressed picture
// at four bytes a pixel twice over (a compressed one can pass its raw size a
// little, never twice) and a megabyte for what goes with it.
int64_t PictureBound(long width, long height);
void CopyText(char* target, size_t size, const std::string& text);
void ClearExtentCache();

}  // namespace plxcli
