#include "launcher/config/endpoints.h"

#include "launcher/core/fs.h"

namespace config {

namespace {
Endpoints g_endpoints = defaultEndpoints();

void apply(std::string& value, const char* name) {
    std::string v = core::getEnv(name);
    while (!v.empty() && v.back() == '/') v.pop_back();
    if (!v.empty()) value = std::move(v);
}
}  // namespace

Endpoints defaultEndpoints() {
    return Endpoints{
        .mojangMeta = "https://piston-meta.mojang.com",
        .mojangAssets = "https://resources.download.minecraft.net",
        .adoptium = "https://api.adoptium.net",
        .neoforgeMaven = "https://maven.neoforged.net",
        .authlib = "https://authlib-injector.yushi.moe",
    };
}

Endpoints endpointsFromEnvironment() {
    Endpoints e = defaultEndpoints();
    apply(e.mojangMeta, "FERROWYN_MOJANG_META");
    apply(e.mojangAssets, "FERROWYN_MOJANG_ASSETS");
    apply(e.adoptium, "FERROWYN_ADOPTIUM");
    apply(e.neoforgeMaven, "FERROWYN_NEOFORGE_MAVEN");
    apply(e.authlib, "FERROWYN_AUTHLIB");
    return e;
}

void publishEndpoints(Endpoints e) { g_endpoints = std::move(e); }

const Endpoints& endpoints() { return g_endpoints; }

}  // namespace config
