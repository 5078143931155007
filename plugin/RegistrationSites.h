// The sites on which Internet Explorer runs the control without asking: the installation's list.
#ifndef TOVU_REGISTRATION_SITES_H
#define TOVU_REGISTRATION_SITES_H

#include <string>
#include <vector>

// The installation's list of allowed sites, as registration writes it below AllowedDomains.
std::vector<std::string> registrationSites();

#endif
