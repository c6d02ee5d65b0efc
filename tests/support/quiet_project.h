// The compiled-in project for application tests that must not reach out: its site where the test
// says, its game server and every outside service on a port nobody listens on, so a pre-download
// the application starts by itself finds nothing and ends at once.
#pragma once

#include <string>

#include "launcher/config/endpoints.h"
#include "launcher/config/project.h"
#include "launcher/page/assets.h"

namespace testsupport {

inline void publishQuietProject(const std::string& siteURL) {
    auto p = *config::decodeProject(page::projectJson());
    p.siteURL = siteURL;
    p.authServerURL = siteURL + "/api/yggdrasil";
    p.packURL = siteURL + "/pack";
    p.serverAddress = "127.0.0.1";
    p.serverPort = 1;
    config::publishProject(p);
    config::Endpoints dead;
    dead.mojangMeta = dead.mojangAssets = dead.adoptium = dead.neoforgeMaven = dead.authlib = "http://127.0.0.1:1";
    config::publishEndpoints(dead);
}

}  // namespace testsupport
