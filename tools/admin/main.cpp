// ferrowyn-admin's command line; the arguments come in as UTF-8 from the system's own entry point.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/config/project.h"
#include "launcher/core/fs.h"
#include "tools/admin/admin.h"
#include "tools/admin/entry.h"

namespace admin {

namespace {

constexpr const char* kUsage =
    "ferrowyn-admin pack SOURCE OUT [--version V] [--changelog TEXT] [--managed DIR,…] [--once PATH]…\n"
    "    OUT/manifest.json и OUT/files/ из всех файлов папки SOURCE: OUT раздаёт любой\n"
    "    статический веб-сервер как сервер сборки («site» → «packUrl»). Версия по умолчанию —\n"
    "    текущее время ГГГГММДД-ЧЧММ; --managed — папки, которые сборка держит в чистоте;\n"
    "    --once — файлы (или папки), которые игрок меняет сам: ставятся один раз.\n"
    "ferrowyn-admin check [--config FILE] [--system windows|linux]\n"
    "    опрашивает все службы проекта так, как лаунчер: сервер авторизации, сайт, выпуск\n"
    "    лаунчера, сборку и каждый её файл, игровой сервер, TLS. Без --config — FERROWYN_CONFIG\n"
    "    или встроенный project.json. Код выхода 0, когда всё в порядке, иначе 1.\n";

void say(std::FILE* to, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

int usage(std::string_view why = "") {
    if (!why.empty()) say(stderr, fmt::format("ferrowyn-admin: {}", why));
    std::fputs(kUsage, stderr);
    return 2;
}

std::vector<std::string> splitCommas(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

int runPack(const std::vector<std::string>& args) {
    PackOptions o;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (a == "--version" || a == "--changelog" || a == "--managed" || a == "--once") {
            const std::string* v = value();
            if (!v) return usage(fmt::format("{}: нужно значение", a));
            if (a == "--version") o.version = *v;
            else if (a == "--changelog") o.changelog = *v;
            else if (a == "--managed") for (auto& d : splitCommas(*v)) o.managed.push_back(d);
            else o.once.push_back(*v);
        } else if (a.starts_with("--")) {
            return usage(fmt::format("неизвестный параметр {}", a));
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return usage("нужны SOURCE и OUT");
    o.source = positional[0];
    o.out = positional[1];
    auto packed = packFolder(o);
    if (!packed) {
        say(stderr, fmt::format("ferrowyn-admin: {}", packed.error()));
        return 1;
    }
    for (const auto& s : packed->skipped) say(stderr, fmt::format("пропущено (ссылка или не файл): «{}»", s));
    say(stdout, fmt::format("{}: версия {}, файлов {}, {} байт", core::join(o.out, "manifest.json"),
                            packed->manifest.Version, packed->manifest.Files.size(), packed->bytes));
    return 0;
}

int runCheck(const std::vector<std::string>& args) {
    std::string configFile;
    CheckOptions o;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--config" || a == "--system") && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (a == "--config") configFile = v;
            else if (v == "windows") o.system = &update::kWindowsPlatform;
            else if (v == "linux") o.system = &update::kLinuxPlatform;
            else return usage(fmt::format("--system {}: нужно windows или linux", v));
        } else {
            return usage(fmt::format("непонятный параметр {}", a));
        }
    }
    core::Result<config::Project> project = [&]() -> core::Result<config::Project> {
        if (configFile.empty()) return config::loadProject();
        auto text = core::readFile(configFile);
        if (!text) return std::unexpected(core::Error::wrap(configFile, std::move(text.error())));
        return config::decodeProject(*text);
    }();
    if (!project) {
        say(stdout, fmt::format("project.json: {}", project.error()));
        return 1;
    }
    o.report = [](const Finding& f) { say(stdout, f.text); };
    o.progress = [](std::string_view line) { say(stderr, line); };
    bool ok = check(*project, o);
    say(stdout, ok ? "итог: всё в порядке" : "итог: есть ошибки");
    return ok ? 0 : 1;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    if (args.empty()) return usage();
    if (args[0] == "pack") return runPack(args);
    if (args[0] == "check") return runCheck(args);
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage(fmt::format("неизвестная команда {}", args[0]));
}

}  // namespace admin
