#include "RegistrationSites.h"

// The installation provides no list yet: no site is allowed without asking.
std::vector<std::string> registrationSites() { return std::vector<std::string>(); }
