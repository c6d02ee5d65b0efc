// The project configuration: the one document that ties the launcher to one project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "launcher/core/error.h"
#include "launcher/core/json.h"

namespace config {

// The document as decoded; nothing outside this unit reads it, only the derived values.
struct projectConfig {
    struct server {
        std::string Address;
        int64_t Port = 0;
        static constexpr auto jsonFields() {
            return std::tuple{core::json::field("address", &server::Address), core::json::field("port", &server::Port)};
        }
    };
    struct site {
        std::string URL;
        std::string PackURL;
        static constexpr auto jsonFields() {
            return std::tuple{core::json::field("url", &site::URL), core::json::field("packUrl", &site::PackURL)};
        }
    };
    struct pack {
        std::string Minecraft;
        std::string NeoForge;
        static constexpr auto jsonFields() {
            return std::tuple{core::json::field("minecraft", &pack::Minecraft),
                              core::json::field("neoforge", &pack::NeoForge)};
        }
    };

    std::string Name;
    server Server;
    site Site;
    pack Pack;
    // The public key that signs the launcher's updates (ECDSA P-256, PEM or the Base64 of its DER
    // form); without it the published digest alone decides, as before.
    std::string UpdateKey;

    static constexpr auto jsonFields() {
        return std::tuple{core::json::field("name", &projectConfig::Name),
                          core::json::field("server", &projectConfig::Server),
                          core::json::field("site", &projectConfig::Site),
                          core::json::field("pack", &projectConfig::Pack),
                          core::json::field("updateKey", &projectConfig::UpdateKey)};
    }
};

// The values derived from the configuration, fixed for the life of the process.
struct Project {
    std::string projectName;
    std::string siteURL;
    std::string authServerURL;  // siteURL followed by "/api/yggdrasil", nothing added or removed
    std::string packURL;
    std::string serverAddress;
    int64_t serverPort = 0;
    std::string minecraftVersion;
    std::string neoforgeVersion;
    std::string updateKey;  // "updateKey" as written; empty when the document has none
};

// Why a project name cannot be the data folder's name (empty, a path separator, "..", a colon or
// another character Windows refuses in names, a dot or space at the end, a Windows device name such
// as "CON" or "com1.txt"); nothing when it can.
std::optional<std::string> unusableName(std::string_view name);

// Decodes a configuration document into its derived values. A name that cannot be a folder's name
// makes the document one that cannot be decoded; no other value is validated.
core::Result<Project> decodeProject(std::string_view document);

// Reads the configuration as the process does at start: the compiled-in copy, or the file named by
// FERROWYN_CONFIG when that is set and not empty. A file that cannot be read is logged and the
// compiled-in copy is used; a document that does not decode is an error for the caller to end on.
core::Result<Project> loadProject();

// Publishes the values once, before any other task starts; read without a lock afterwards.
void publishProject(Project p);
// The published values.
const Project& project();

// The project's name in the compiled-in configuration: what the launcher is called before (or
// without) a configuration of its own.
std::string compiledProjectName();

// The name the launcher goes by in every text that names it (the window's title, the support text,
// a message box): the configured name, or the compiled-in one before a configuration is in force.
std::string productName();

}  // namespace config
