#include "launcher/core/codepage.h"

namespace core {

Error unreadablePathError(std::string_view path) {
    return Error(fmt::format("Java не сможет открыть «{}»: в этом пути есть буквы, которых нет в кодировке "
                             "системы, а короткого имени у него нет. Выберите в настройках папку данных "
                             "рядом с лаунчером.",
                             path),
                 ErrorKind::Refused);
}

Result<void> checkJavaFolder(const std::string& path) {
    // Characters, not bytes: a letter outside the Basic Multilingual Plane counts once, as Windows
    // counts most of them twice, which the margin of longestJavaFolder takes.
    std::size_t length = 0;
    for (unsigned char c : path) length += (c & 0xC0) != 0x80;
    if (length > longestJavaFolder())
        return fail(Error(fmt::format("Java не сможет работать в «{}»: путь длиннее {} знаков. Выберите папку с "
                                      "путём покороче.",
                                      path, longestJavaFolder()),
                          ErrorKind::Refused));
    TRY(systemReadablePath(path));
    return {};
}

}  // namespace core
