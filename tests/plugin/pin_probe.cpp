// A module that holds the plug-in's module pin, for the test that unloads it.
#include "ModulePin.h"

extern "C" __attribute__((visibility("default"))) bool probe_pin() { return pinModule(); }
