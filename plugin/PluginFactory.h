// PluginFactory: the one object per process through which the kit makes plug-in objects.
#ifndef TOVU_PLUGIN_FACTORY_H
#define TOVU_PLUGIN_FACTORY_H

#include <string>

#include "FB/FactoryBase.h"

class PluginFactory : public FB::FactoryBase {
public:
    ~PluginFactory() override;
    // Every MIME type, an empty one too, gets a new Tovu.
    FB::PluginCorePtr makePluginObject(const std::string& mimetype) override;
    void processSetup() override;
    void processTeardown() override;
};

#endif
