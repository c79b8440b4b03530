// What the main control's module shows to its host and its tests.
#pragma once

#define PLUGIN_API __attribute__((visibility("default")))
