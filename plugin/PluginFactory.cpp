#include "PluginFactory.h"

#include <boost/make_shared.hpp>

#include "Tovu.h"
#include "identity.h"

PluginFactory::~PluginFactory() = default;

FB::PluginCorePtr PluginFactory::makePluginObject(const std::string&) { return boost::make_shared<Tovu>(); }

void PluginFactory::processSetup() {}

void PluginFactory::processTeardown() {}

// The kit's hooks for this module.

FB::FactoryBasePtr sharedPluginFactory() {
    // Made once, also when two threads ask first at the same moment; released at unload.
    static FB::FactoryBasePtr factory = boost::make_shared<PluginFactory>();
    return factory;
}

std::string pluginProductName() { return TOVU_PRODUCT_NAME; }

const char* pluginMimeDescription() { return TOVU_MIME_DESCRIPTION; }
