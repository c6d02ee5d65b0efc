// Addresses of the upstream services the launcher installs from. Each has a compiled-in default and
// can be replaced by one environment variable (tests and the local demo world point them at
// 127.0.0.1; players use them for mirrors). Values are base addresses without a trailing slash.
#pragma once

#include <string>

namespace config {

struct Endpoints {
    std::string mojangMeta;     // FERROWYN_MOJANG_META: version manifest and version descriptions
    std::string mojangAssets;   // FERROWYN_MOJANG_ASSETS: the asset object store
    std::string adoptium;       // FERROWYN_ADOPTIUM: the Java runtime API
    std::string neoforgeMaven;  // FERROWYN_NEOFORGE_MAVEN: the loader's Maven repository
    std::string authlib;        // FERROWYN_AUTHLIB: the authentication agent's distribution service

    // The version manifest below mojangMeta.
    std::string versionManifestURL() const { return mojangMeta + "/mc/game/version_manifest_v2.json"; }
};

// The compiled-in defaults.
Endpoints defaultEndpoints();
// The defaults with every variable that is set and not empty applied (trailing slashes dropped).
Endpoints endpointsFromEnvironment();

// Read once at start, like the project configuration; read without a lock afterwards.
void publishEndpoints(Endpoints e);
const Endpoints& endpoints();

}  // namespace config
