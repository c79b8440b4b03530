// The files the program carries: one embedded blob per row, in the order
// and with the progress values of the update procedure. Only the rows whose
// files this build makes are present.
#pragma once

#include <vector>

#include "UpdaterFiles.h"

const std::vector<UpdaterPayloadRow>& EmbeddedPayload();
