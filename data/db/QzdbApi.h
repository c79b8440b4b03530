// Export marker of the database helper library: its classes and helpers are
// the library's interface, everything else stays hidden.
#pragma once

#define QZDB_API __attribute__((visibility("default")))
