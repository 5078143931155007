// Keeps the plug-in's module in memory for the rest of the process.
#ifndef TOVU_MODULE_PIN_H
#define TOVU_MODULE_PIN_H

// Worker threads run on after their instance has gone and nothing waits for them, so the
// browser must not unload the module's code under them: the first worker pins the module.
// True when the module is pinned (also when it already was).
bool pinModule();

#endif
