// What the conversion commands share beside the flow: usage and echo texts,
// the settings of each kind of input, and the run inside the frame.
#pragma once

#include <initializer_list>

#include "CommandRun.h"
#include "ConversionFlow.h"

namespace conversion_commands {

extern const char* const kCountDatabase;
extern const char* const kCountShapefile;
extern const char* const kCountFile;

// The log echo's first line: the start time and a row of asterisks.
CString LogHead(const CCommandRun& run);
// Banner, title, "Usage:", the synopsis, then the parameter lines.
CString Usage(const char* title, const char* synopsis, const char* parameters);
// At most six values.
CString Format(const char* format, std::initializer_list<CString> values);
ConversionSettings Settings(InputKind kind, const char* where, int errorMode, const char* customField,
                            const char* countText);
// A GeoDatabase input: its object id goes into the output as an attribute.
ConversionSettings GeoDatabaseSettings(InputKind kind, const CGeoDatabaseConnectInfo& info, const CString& featureClass,
                                       const char* where, int errorMode, const char* customField);
void EchoParameters(CCommandRun& run, const char* title, const char* lines, std::initializer_list<CString> values);
int Run(CCommandRun& run, const ConversionSettings& settings, CConversionDestination& destination);
// "server\database".
CString SqlDatabaseText(const char* server, const char* database);
CGeoDatabaseConnectInfo SqlServerInfo(const char* server, const char* database, const char* user,
                                      const char* password, int timeout);

}  // namespace conversion_commands
