#include "RegistrationSites.h"

#include "FB/ActiveX/COMModule.h"

#include "AllowedSites.h"

// The https sites of the list beside the module being registered; none without a usable list.
std::vector<std::string> registrationSites() { return allowedDomainsOfModule(FB::ActiveX::modulePathUtf8()); }
