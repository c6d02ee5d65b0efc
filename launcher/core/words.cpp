#include "launcher/core/words.h"

#include <fmt/format.h>

namespace core {

std::string_view pluralForm(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    const int64_t a = n < 0 ? -(n % 100) : n % 100;
    if (a >= 11 && a <= 14) return many;
    switch (a % 10) {
    case 1:
        return one;
    case 2:
    case 3:
    case 4:
        return few;
    default:
        return many;
    }
}

std::string counted(int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    return fmt::format("{} {}", n, pluralForm(n, one, few, many));
}

std::string memoryText(int64_t mebibytes) {
    std::string text = fmt::format("{:.1f}", static_cast<double>(mebibytes) / 1024.0);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
    return text + "\u00a0ГБ";
}

}  // namespace core
