// The error-reporting switches of the database layer, which this library
// exports under their usual names (ADO_...); they decide whether the catalogue
// load writes its database failures to the error log.
#pragma once

#include <string>

namespace qzconv {

bool AdoDumpErrorDisabled();
void SetAdoDumpErrorDisabled(bool disabled);
bool AdoShowMessageToLog();
void SetAdoShowMessageToLog(bool show);
void SetAdoExceptionComment(const std::string& comment);
std::string AdoExceptionComment();

}  // namespace qzconv
