// The diagnostic copy of the last launch command.
#include <fmt/format.h>

#include "launcher/app/app.h"
#include "launcher/core/fs.h"
#include "launcher/core/log.h"
#include "launcher/core/path.h"
#include "launcher/launch/command.h"

namespace app {

void App::saveLaunchCommand(const std::string& java, const std::vector<std::string>& args) {
    // Without a data folder there is no place for the copy (and the working folder is not one).
    const std::string root = paths().Root;
    if (root.empty()) return;
    std::string path = core::join(root, "last-launch.txt");
    std::string text = launch::launchCommandText(java, args, settingsCopy().AccessToken);
    if (!core::writeFile(path, text, 0644, true)) return;  // only a diagnosis: the launch goes on
    // The path is for whoever reads the log file; the player's log on the page does not need it.
    core::logWrite(fmt::format("Команда запуска: {}", path));
}

}  // namespace app
