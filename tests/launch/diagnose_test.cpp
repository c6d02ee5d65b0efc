// The failure causes, read from small fixtures in the forms the game, the loader and the JVM print
// them (tests/launch/causes), and from variants of them as other launchers and lost formatting
// leave them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/core/fs.h"
#include "launcher/launch/diagnose.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    auto text = core::readFile((fs::path(CAUSES_DIR) / name).string());
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or("");
}

// A run that left the fixture where its name says: "crash-…" a crash report, "hs_err-…" a JVM
// error file, "latest-…" the game's log, anything else the game's output.
launch::RunTrace runWith(const std::string& name) {
    launch::RunTrace run;
    run.memoryMb = 4096;
    run.javaVersion = 21;
    const std::string text = fixture(name);
    if (name.starts_with("crash-")) run.crashReports.push_back(text);
    else if (name.starts_with("hs_err-")) run.jvmErrors.push_back(text);
    else if (name.starts_with("latest-")) run.latestLog = text;
    else run.output = text;
    return run;
}

std::string causeOf(const launch::RunTrace& run) { return launch::diagnose(run).value_or("<none>"); }

// One fixture (at least) per row of the table, in the table's order.
TEST(Diagnose, EachCauseFromItsFixture) {
    struct Case {
        const char* file;
        const char* want;
    } cases[] = {
        {"heap-space.log", "игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас 4\u00a0ГБ)."},
        {"crash-heap.txt", "игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас 4\u00a0ГБ)."},
        {"hs_err-native-memory.log",
         "компьютеру не хватило памяти для Java. Закройте другие программы или уменьшите память в настройках; в "
         "Windows помогает увеличить файл подкачки."},
        {"paging-file.log",
         "компьютеру не хватило памяти для Java. Закройте другие программы или уменьшите память в настройках; в "
         "Windows помогает увеличить файл подкачки."},
        {"reserve-heap.log",
         "компьютеру не хватило памяти для Java. Закройте другие программы или уменьшите память в настройках; в "
         "Windows помогает увеличить файл подкачки."},
        {"class-version.log", "файл собран для Java 23, а игра запущена на Java 21."},
        {"major-version.log", "файл собран для Java 23, а игра запущена на Java 21."},
        {"major-version-66.log", "файл собран для Java 22, а игра запущена на Java 21."},
        {"missing-dependencies.log",
         "не хватает мода create (нужен моду createaddition); мод jei слишком старый (нужна версия 19.21.0 или "
         "новее, есть 19.8.2.99, нужен моду createaddition); не хватает мода curios (нужен моду artifacts)."},
        {"missing-dependencies-forge.log",
         "не хватает мода architectury (нужен моду roughlyenoughitems); не хватает мода cloth_config (нужен моду "
         "roughlyenoughitems)."},
        {"duplicate-mods.log",
         "мод jei установлен дважды: jei-1.21.1-neoforge-19.21.0.247.jar и jei-1.21.1-neoforge-19.8.2.99.jar."},
        {"duplicate-present.log", "мод sodium установлен дважды: sodium-neoforge-0.6.0.jar и embeddium-1.0.11.jar."},
        {"mixin.log", "мод sodium несовместим с другими модами сборки."},
        {"mixin-unknown.log", "один из модов несовместим с другими модами сборки."},
        {"crash-mod-loading-mixin.txt", "мод create несовместим с другими модами сборки."},
        {"hs_err-driver-amd.log", "сбой видеодрайвера AMD. Обновите драйвер видеокарты с сайта amd.com."},
        {"driver-nvidia.log", "сбой видеодрайвера NVIDIA. Обновите драйвер видеокарты с сайта nvidia.com."},
        {"launcher-stamped-driver-amd.log", "сбой видеодрайвера AMD. Обновите драйвер видеокарты с сайта amd.com."},
        {"frame-after-other-lines.log", "сбой видеодрайвера NVIDIA. Обновите драйвер видеокарты с сайта nvidia.com."},
        {"opengl.log",
         "видеокарта или её драйвер не поддерживают OpenGL, нужный игре. Установите драйвер с сайта производителя "
         "видеокарты."},
        {"not-a-mod.log", "файл OptiFine 1.21.1 HD U J1.jar — не мод для этой версии игры или повреждён."},
        {"fabric-mod.log", "файл fabric-api-0.102.0+1.21.1.jar — не мод для этой версии игры или повреждён."},
        {"broken-jar.log", "файл create-1.21.1-6.0.4.jar — не мод для этой версии игры или повреждён."},
        {"mod-instance.log",
         "мод createaddition не смог загрузиться, ему не хватает com.simibubi.create.foundation.data."},
        {"crash-mod-loading.txt", "мод jei не смог загрузиться."},
        {"latest-disk-full.log", "на диске нет места."},
        {"sign-in.log", "сервер авторизации не принял вход. Выйдите и войдите снова."},
        {"crash-world.txt", "мир повреждён: Дом у реки."},
        {"nothing-known.log", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(causeOf(runWith(c.file)), c.want) << c.file;
}

// The same messages as they reach the launcher in other shapes: another launcher's time stamps,
// lost tabs and "#" marks, both streams interleaved, Windows line ends.
TEST(Diagnose, MatchesTheMessageNotTheLineShape) {
    struct Case {
        const char* name;
        std::string output;
        const char* want;
    } cases[] = {
        {"launcher time stamp before a JVM line",
         "[2026-12-31 12:00:01] [LAUNCHER] Exception in thread \"Render thread\" java.lang.OutOfMemoryError: Java heap space\n",
         "игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас 4\u00a0ГБ)."},
        {"hs_err lines without their marks, CR LF",
         "A fatal error has been detected by the Java Runtime Environment:\r\n\r\n"
         "EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffb6e1c7f45\r\nProblematic frame:\r\n"
         "C  [ig9icd64.dll+0x2a4b1]\r\n",
         "сбой видеодрайвера Intel. Обновите драйвер видеокарты с сайта intel.com."},
        {"the frame on the header's own line",
         "# SIGSEGV (0xb) at pc=0x1 # Problematic frame: # C  [radeonsi_dri.so+0x5c3a10]\n",
         "сбой видеодрайвера AMD. Обновите драйвер видеокарты с сайта amd.com."},
        {"a dependency entry without its tab, interleaved with the other stream",
         "[main/ERROR]: Missing or unsupported mandatory dependencies:\n"
         "[demo] (this line goes to standard error)\n"
         "Mod ID: 'ftblibrary', Requested by: 'ftbquests', Expected range: '[2101.1.0,)', Actual version: '[MISSING]'\n",
         "не хватает мода ftblibrary (нужен моду ftbquests)."},
        {"the paging file by its error number alone",
         "os::commit_memory(0x0000000600000000, 8589934592, 0) failed; error='?' (DOS error/errno=1455)\n",
         "компьютеру не хватило памяти для Java. Закройте другие программы или уменьшите память в настройках; в "
         "Windows помогает увеличить файл подкачки."},
        {"Windows' own disk message", "java.io.IOException: There is not enough space on the disk\n",
         "на диске нет места."},
        {"a duplicate reported without its files", "net.minecraftforge.fml.loading.DuplicateModsFoundException\n",
         "один из модов установлен дважды."},
        {"more lines of others before the frame than a few: not taken for it",
         "SIGSEGV (0xb)\nProblematic frame:\na\nb\nc\nd\ne\nf\nC  [libnvidia-glcore.so.550+0x1]\n", "<none>"},
        {"a driver's library in a frame below, the crash elsewhere",
         "SIGSEGV (0xb)\nProblematic frame:\nC  [liblwjgl.so+0x1f00]\nC  [libnvidia-glcore.so.550+0x1]\n", "<none>"},
        {"a dependency that is too new is not called too old",
         "Mod ID: 'jei', Requested by: 'x', Expected range: '[19.0,19.5)', Actual version: '19.8'\n", "<none>"},
    };
    for (const auto& c : cases) {
        launch::RunTrace run;
        run.memoryMb = 4096;
        run.javaVersion = 21;
        run.output = c.output;
        EXPECT_EQ(causeOf(run), c.want) << c.name;
    }
}

// The table's order decides between several causes, and what a run that went on only warned about
// blames nothing.
TEST(Diagnose, FirstRowWinsAndWarningsBlameNothing) {
    launch::RunTrace run;
    run.memoryMb = 6144;
    run.javaVersion = 21;
    // A mixin failure in the output, a lack of memory in the crash report: memory comes first.
    run.output = fixture("mixin.log");
    run.crashReports.push_back(fixture("crash-heap.txt"));
    EXPECT_EQ(causeOf(run), "игре не хватило памяти. Добавьте её в настройках лаунчера (сейчас 6\u00a0ГБ).");

    // The mixin failure and the Fabric mod count only when the run failed.
    run.crashReports.clear();
    run.failed = false;
    EXPECT_EQ(causeOf(run), "<none>");
    run.output = fixture("fabric-mod.log");
    EXPECT_EQ(causeOf(run), "<none>");
    run.failed = true;
    EXPECT_EQ(causeOf(run), "файл fabric-api-0.102.0+1.21.1.jar — не мод для этой версии игры или повреждён.");

    // A warning line blames nothing even in a failed run; the error that ended it does.
    run.output = "[Render thread/WARN] [mixin/]: Mixin apply for mod betterf3 failed betterf3.mixins.json:X\n" +
                 fixture("opengl.log");
    EXPECT_EQ(causeOf(run),
              "видеокарта или её драйвер не поддерживают OpenGL, нужный игре. Установите драйвер с сайта производителя "
              "видеокарты.");

    // A crash report's world: from its level name when no path names the folder.
    launch::RunTrace world;
    world.crashReports.push_back(
        "Description: Exception reading region file\n\njava.io.EOFException\n-- Affected level --\n\tLevel name: Новый мир\n");
    EXPECT_EQ(causeOf(world), "мир повреждён: Новый мир.");
    world.crashReports = {"Description: Loading NBT data\n\njava.util.zip.ZipException: ZLIB error\n"};
    EXPECT_EQ(causeOf(world), "мир повреждён: один из миров.");
    // The same words in the game's output are no report.
    world.output = world.crashReports[0];
    world.crashReports.clear();
    EXPECT_EQ(causeOf(world), "<none>");
}

}  // namespace
