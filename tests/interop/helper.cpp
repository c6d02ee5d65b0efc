// The launcher's side of the interop tests, run by interop.test.mjs:
//   ferrowyn-interop servers-dat GAME_DIR NAME HOST PORT   writes GAME_DIR/servers.dat the way a
//                                                         launch does, for a project of that name
//   ferrowyn-interop ping HOST PORT                        prints the status record the page gets
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/config/project.h"
#include "launcher/core/notifier.h"
#include "launcher/launch/servers.h"
#include "mcping/mcping.h"

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "servers-dat" && argc == 6) {
        config::Project project;
        project.projectName = argv[3];
        project.serverAddress = argv[4];
        project.serverPort = std::atoll(argv[5]);
        config::publishProject(project);
        core::NullNotifier quiet;
        if (auto r = launch::writeServersDat(argv[2], quiet); !r) {
            std::fprintf(stderr, "%s\n", r.error().text().c_str());
            return 1;
        }
        return 0;
    }
    if (command == "ping" && argc == 4) {
        std::printf("%s\n", mcping::toJson(mcping::Ping(argv[2], std::atoi(argv[3]))).c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: ferrowyn-interop servers-dat GAME_DIR NAME HOST PORT | ping HOST PORT\n");
    return 2;
}
